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
    {"PlayAnim", "0@5 noid@4 noid@5", "plays for ever, or 31337 times, or a frame every 31 s"},
};

// TEMPORARY: the findings still open, as (command, argument classes) that fail today, each
// with what the sweep saw. The sweep does not make these calls (one that aborts the process
// would hide the rest of its share); each line goes when its fault is mended, and the test
// then checks those calls with the others (LV_SWEEP_LISTED=1 in the test's environment makes
// them all, to see which fail yet). "*" for the state matches every state.
struct SweepKnown {
    const char *state;       // "plain", "layers", "brush", "double", "options" or "*"
    const char *command;     // as the library table spells it (case ignored)
    const char *argClasses;  // as in kSweepSkippedCalls; "*" all
    const char *finding;
};

static const SweepKnown kSweepStillFailing[] = {
    // Found unchecked too: a call that hangs, or allocates what it is told before it looks.
    {"*", "ReadBytes", "2^31@2", "allocates what it is asked for before reading"},
    // Found by the address and undefined-behaviour checkers (each report ends the process).
    {"*", "ChangeDisplayMode", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "ui/lib_display.cpp:493: N is outside the range of representable values of type 'int'"},
    {"*", "ChangeDisplayMode", "2^31@2 2^53@2 1e308@2 -1e308@2 nan@2 inf@2 -inf@2", "ui/lib_display.cpp:500: N is outside the range of representable values of type 'int'"},
    {"*", "ChangeDisplayMode", "2^31@3 2^53@3 1e308@3 -1e308@3 nan@3 inf@3 -inf@3", "ui/lib_display.cpp:501: N is outside the range of representable values of type 'int'"},
    {"*", "ARGB", "2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "raster/lib_graphics.cpp:173: signed integer overflow: N * N cannot be represented in type 'long'"},
    {"*", "SetPanning", "nan@2", "media/lib_sound.cpp:96: N is outside the range of representable values of type 'int'"},
    {"*", "StopChannel", "2^31@1 -2^31@1", "media/lib_sound.cpp:659: signed integer overflow: N - N cannot be represented in type 'int'"},
    {"*", "RawGet", "-2^31@2", "vm/lvobject.h:369: signed integer overflow: N - N cannot be represented in type 'int'"},
    {"*", "NextItem", "-2^31@2", "vm/lvobject.h:369: signed integer overflow: N - N cannot be represented in type 'int'"},
    {"*", "ReadBytes", "2^53@2", "an allocation over 512 MB"},
    {"*", "SetVolume", "nan@2", "media/lib_sound.cpp:99: N is outside the range of representable values of type 'int'"},
    {"*", "IsChannelPlaying", "2^31@1 -2^31@1", "media/lib_sound.cpp:625: signed integer overflow: N - N cannot be represented in type 'int'"},
    {"*", "SetChannelVolume", "2^31@1 -2^31@1", "media/lib_sound.cpp:691: signed integer overflow: N - N cannot be represented in type 'int'"},
    {"*", "SetChannelVolume", "nan@2", "media/lib_sound.cpp:99: N is outside the range of representable values of type 'int'"},
    {"layers", "MoveLayer", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"double", "PlayAnimDisk", "2^31@2 -2^31@2 2^31@3 -2^31@3", "layers/lib_anim.cpp:807: signed integer overflow: N - N cannot be represented in type 'int'"},
    {"options", "SetSerializeOptions", "{2^31}@1 {2^53}@1 {1e308}@1 {-1e308}@1 {nan}@1 {inf}@1 {-inf}@1", "runtime/cmdsupport.cpp:390: N is outside the range of representable values of type 'int'"},
    {"options", "OpenResourceMonitor", "{2^31}@1 {2^53}@1 {1e308}@1 {-1e308}@1 {nan}@1 {inf}@1 {-inf}@1", "runtime/cmdsupport.cpp:390: N is outside the range of representable values of type 'int'"},
    {"*", "InsertLayer", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1 2^31@2 2^53@2 1e308@2 -1e308@2 nan@2 inf@2 -inf@2 2^31@4 2^53@4 1e308@4 -1e308@4 nan@4 inf@4 -inf@4 2^31@5 2^53@5 1e308@5 -1e308@5 nan@5 inf@5 -inf@5", "layers/lib_layers.cpp:151: N is outside the range of representable values of type 'int'"},
    {"*", "GetDisplayModes", "-2^31@1", "ui/lib_display.cpp:161: signed integer overflow: N - N cannot be represented in type 'int'"},
    {"*", "RGB", "2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1 1e308@2 -1e308@2 nan@2 inf@2 -inf@2", "raster/lib_graphics.cpp:166: signed integer overflow: N * N cannot be represented in type 'long'"},
    {"*", "RawSet", "-2^31@2", "vm/lvobject.h:369: signed integer overflow: N - N cannot be represented in type 'int'"},
    {"*", "HaveItem", "-2^31@2", "vm/lvobject.h:369: signed integer overflow: N - N cannot be represented in type 'int'"},
    {"*", "PlayAnim", "2^31@2 -2^31@2 2^31@3 -2^31@3", "layers/lib_anim.cpp:807: signed integer overflow: N - N cannot be represented in type 'int'"},
    {"*", "PlayAnim", "2^53@5 1e308@5 -1e308@5 nan@5 inf@5 -inf@5", "does not return in 10 s: a count of times out of range or not finite plays for ever"},
    {"layers", "SwapLayers", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1 2^31@2 2^53@2 1e308@2 -1e308@2 nan@2 inf@2 -inf@2", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"*", "AddMove", "2^31@2 2^53@2 1e308@2 -1e308@2 nan@2 inf@2 -inf@2", "layers/layer_moves.cpp:290: N is outside the range of representable values of type 'int'"},
    {"*", "AddMove", "2^31@4 2^53@4 1e308@4 -1e308@4 nan@4 inf@4 -inf@4 2^31@5 2^53@5 1e308@5 -1e308@5 nan@5 inf@5 -inf@5 2^31@6 2^53@6 1e308@6 -1e308@6 nan@6 inf@6 -inf@6", "layers/layer_moves.cpp:292: N is outside the range of representable values of type 'int'"},
    {"*", "HavePlugin", "2^31@2 2^53@2 1e308@2 -1e308@2 nan@2 inf@2 -inf@2", "runtime/lib_plugin.cpp:173: N is outside the range of representable values of type 'int'"},
    {"*", "HavePlugin", "2^31@3 2^53@3 1e308@3 -1e308@3 nan@3 inf@3 -inf@3", "runtime/lib_plugin.cpp:174: N is outside the range of representable values of type 'int'"},
    {"layers", "Undo", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1 2^31@3 2^53@3 1e308@3 -1e308@3 nan@3 inf@3 -inf@3", "layers/lib_layers.cpp:151: N is outside the range of representable values of type 'int'"},
    {"layers", "LayerToBack", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "SetLayerName", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "StopLayer", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "SetLayerVolume", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "SetLayerTransparentPen", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "GetLayerStyle", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "SetLayerTransparency", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "NextFrame", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "CopyLayer", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "CopyLayer", "2^31@2 2^53@2 1e308@2 -1e308@2 nan@2 inf@2 -inf@2", "layers/lib_layers.cpp:151: N is outside the range of representable values of type 'int'"},
    {"layers", "SetLayerZPos", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1 2^31@2 2^53@2 1e308@2 -1e308@2 nan@2 inf@2 -inf@2", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "HideLayer", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "GetLayerAtPos", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1 2^31@2 2^53@2 1e308@2 -1e308@2 nan@2 inf@2 -inf@2", "layers/lib_layers.cpp:151: N is outside the range of representable values of type 'int'"},
    {"layers", "ModifyLayerFrames", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "ResumeLayer", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "SetLayerPen", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "GroupLayer", "2^31@2 2^53@2 1e308@2 -1e308@2 nan@2 inf@2 -inf@2", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "SetLayerAnchor", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "ScaleLayer", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "RefreshLayer", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"*", "SetNetworkTimeout", "nan@1", "comm/lib_network.cpp:204: N is outside the range of representable values of type 'unsigned int'"},
    {"layers", "ShowLayer", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "CreateLayer", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1 2^31@2 2^53@2 1e308@2 -1e308@2 nan@2 inf@2 -inf@2 2^31@3 2^53@3 1e308@3 -1e308@3 nan@3 inf@3 -inf@3 2^31@4 2^53@4 1e308@4 -1e308@4 nan@4 inf@4 -inf@4", "layers/lib_layers.cpp:151: N is outside the range of representable values of type 'int'"},
    {"layers", "PauseLayer", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "SetLayerPalette", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "SetLayerDepth", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "SetLayerLight", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "MergeLayers", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "RemoveLayer", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "LayerToFront", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "TranslateLayer", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "PlayLayer", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "SeekLayer", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "GetLayerPen", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "UngroupLayer", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "DumpLayers", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:151: N is outside the range of representable values of type 'int'"},
    {"layers", "RotateLayer", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"layers", "RenderLayer", "2^31@1 2^53@1 1e308@1 -1e308@1 nan@1 inf@1 -inf@1", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
    {"*", "SetMusicVolume", "nan@2", "media/lib_music.cpp:287: N is outside the range of representable values of type 'int'"},
    {"layers", "SetLayerLight", "1e308@2 -1e308@2", "layers/layer_style.cpp:866: N is outside the range of representable values of type 'long'"},
    {"layers", "ShowLayer", "2^31@2 2^53@2 1e308@2 -1e308@2 nan@2 inf@2 -inf@2 2^31@3 2^53@3 1e308@3 -1e308@3 nan@3 inf@3 -inf@3", "layers/lib_layers.cpp:151: N is outside the range of representable values of type 'int'"},
    {"layers", "MergeLayers", "2^31@2 2^53@2 1e308@2 -1e308@2 nan@2 inf@2 -inf@2", "layers/lib_layers.cpp:49: N is outside the range of representable values of type 'int'"},
};

// cmdanswer.h - an error code a command answers from inside one of its argument readers.
//
// The command boundary (the interpreter's native call) turns it into the command's answer,
// so that the error mode and the catching call forms treat it as any code a command
// returns, where a raised error would end the script whatever the mode. Outside a command
// it is an ordinary script error.
#pragma once
#include "vm/lvvm.h"

struct lvCommandAnswer : lvVMError {};

// Ends the running command with code as its answer.
[[noreturn]] void AnswerCommandError(lvState *L, int code);
// Whether a command of L's machine runs now on the calling thread, inside a run that can
// take its answer: code below a command (a look-up it makes) may then end it with
// AnswerCommandError; anywhere else (another thread, start-up, shut-down) it may not.
bool CanAnswerRunningCommand(lvState *L);

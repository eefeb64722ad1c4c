// command_call.h - calling one library command by name the way the interpreter would, for
// tests that drive a command library on a real script machine.
#pragma once
#include "vm/lvvm.h"

// Runs the command on an empty stack with the values push() leaves: a raised error or an
// answered code is the status; on success only the command's results stay on the stack.
// -100 when the command is not there.
template <typename Push>
int CallLibraryCommand(lvState *L, lvCommandFunction command, Push push)
{
    SetStackTop(L, 0);
    push();
    struct Run {
        lvCommandFunction command;  // the command
        int answer;                 // what it answered
    } run = {command, 0};
    if (!run.command) return -100;
    int status = RunProtected(
        L, [](lvState *L, void *data) { ((Run *)data)->answer = ((Run *)data)->command(L); }, &run);
    if (status) return status;
    if (run.answer >= 1000 || run.answer < 0) return run.answer;
    while (GetStackTop(L) > run.answer) RemoveValue(L, 1);
    return 0;
}

// objectuse.h - objects in use by running commands: the one rule that keeps an object a
// command works on alive until that command returns.
//
// A command holds the objects it was given: the argument readers note each identifier a
// command reads (GetObjectIdArg, ReadObjectIdArg, GetFieldObjectId: NoteObjectIdGiven), and
// a library's look-up of an object by its identifier (FindBrushById, FindSample, ...)
// marks what it finds as in use when the running command was given that identifier
// (MarkObjectInUse). The marks end when the command returns or throws (the machine's hold
// frame, vm/cmdholds.h), so they cost nothing after. Script code the command runs
// meanwhile - a metamethod met while its options are read, a callback, a comparator, an
// event handler or timer while it waits - may run any command, but a command that frees,
// closes or replaces an object first asks CheckObjectFree: an object a command below it
// still holds answers ERR_OBJINUSE ("Cannot free object while it is still in use!") and
// stays as it was. The running command itself may free or replace what it holds. Objects
// an engine looks up for its own work (the layers a redraw walks, a timer that fires) are
// not held: that work looks them up again after any script code it runs.
//
// Depends on: runtime/objects.h, vm/cmdholds.h. Script thread only.
#pragma once
#include "runtime/objects.h"

// Notes an identifier the running command was given (nothing outside a command).
void NoteObjectIdGiven(lvObjectId id);
// Marks the object as in use until the running command returns, when that command was
// given its identifier.
void MarkObjectInUse(const lvObjectHeader *object);
// 0 when the object may be freed now, ERR_OBJINUSE while a command below the running one
// holds it.
int CheckObjectFree(const lvObjectHeader *object);
// CheckObjectFree of every object of a list, for a command that frees them all.
int CheckObjectListFree(const lvObjectHeader *list);

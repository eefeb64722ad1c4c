// objectuse.h - objects in use by running commands: the one rule that keeps what a
// command works on alive and unchanged until that command returns.
//
// The rule: what a running command reads is held until it returns or throws, and every
// path that frees, closes, replaces, resizes or changes in place something a command below
// the running one holds answers ERR_OBJINUSE ("Cannot free object while it is still in
// use!") and leaves it as it was. What is held:
// - the objects a command was given: the argument readers note each identifier a command
//   reads (GetObjectIdArg, ReadObjectIdArg, GetFieldObjectId: NoteObjectIdGiven), and a
//   library's look-up of an object by its identifier (FindBrushById, FindSample, ...)
//   marks what it finds as in use when the running command was given that identifier
//   (MarkObjectInUse). Their contents go with them: a look-up for a change (a brush's
//   BRUSH_MODIFY, FindBGPicForChange, an anim's ANIM_MODIFY, ...) asks CheckObjectFree
//   as a free does;
// - records without an identifier of the script's that a command reads through
//   pointers (HoldRecordForCommand): the display a drawing command draws on with its
//   BGPic (HoldDrawTarget, raster/lvraster.h), the layers a layer command names and the
//   BGPic whose layer list it works on. Their frees and changes ask CheckRecordFree.
// The holds end when the command returns or throws (the machine's hold frame,
// vm/cmdholds.h), so they cost nothing after. Script code the command runs meanwhile - a
// metamethod met while its options are read, a callback, a comparator, an event handler
// or timer while it waits - may run any command, but not change what a command below it
// holds. The running command itself may free or change what it holds. Objects an engine
// looks up for its own work (the layers a redraw walks, a timer that fires) are not held:
// that work looks them up again after any script code it runs.
//
// Libraries keep their objects in lists of lvObjectHeader (runtime/objects.h) and find and
// free them through FindListObject/FindObjectLink and UnlinkObjectForFree, so the rule
// comes with the list: a look-up marks what it finds, and nothing leaves a list while a
// command below the running one holds it. A kind that keeps its list another way says
// why where it registers.
//
// Depends on: runtime/objects.h, vm/cmdholds.h. Script thread only.
#pragma once
#include "runtime/objects.h"

// Notes an identifier the running command was given (nothing outside a command).
void NoteObjectIdGiven(lvObjectId id);
// Marks the object as in use until the running command returns, when that command was
// given its identifier.
void MarkObjectInUse(const lvObjectHeader *object);
// 0 when the object may be freed or changed now, ERR_OBJINUSE while a command below the
// running one holds it.
int CheckObjectFree(const lvObjectHeader *object);
// Holds a record by its address until the running command returns (nothing outside a
// command).
void HoldRecordForCommand(const void *record);
// CheckObjectFree of a record held by its address.
int CheckRecordFree(const void *record);
// The running command lets go of a record it holds by its address.
void LetGoOfRecord(const void *record);
// CheckObjectFree of every object of a list, for a command that frees them all.
int CheckObjectListFree(const lvObjectHeader *list);

// ---- The look-up and the free of every library's list ------------------------------------

// The link to the object of a list with this identifier, or null; what it finds is marked
// in use as MarkObjectInUse does.
lvObjectHeader **FindObjectLink(lvObjectHeader **list, lvObjectId id);
// The object of a list with this identifier (marked in use as above), or null.
lvObjectHeader *FindListObject(lvObjectHeader *list, lvObjectId id);
// Takes an object out of its list to free or replace it: 0, or ERR_OBJINUSE while a
// command below the running one holds it, the list then as it was. An object not in the
// list is left alone (0).
int UnlinkObjectForFree(lvObjectHeader **list, lvObjectHeader *object);

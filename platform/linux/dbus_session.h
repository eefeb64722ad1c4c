// dbus_session.h - private connections to the desktop's session bus (libdbus-1).
//
// Depends on: dbus_calls.h (libdbus-1, bound at the first connection).
// Limits: a connection is used by one thread at a time (the pumping thread).
#pragma once
#include "platform/linux/dbus_calls.h"

// A new private connection to the session bus, registered (it has its unique name), or
// nullptr: the address is DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when that
// socket exists. A bus is never launched. The process does not exit when the bus goes.
DBusConnection *OpenSessionBus(void);
// Closes and releases a connection from OpenSessionBus; nullptr is ignored.
void CloseSessionBus(DBusConnection *bus);
// Sends a method call and waits at most timeoutMs for its reply. The reply (the caller
// unrefs it), or nullptr on an error reply, a time-out or a lost bus. Takes the message.
DBusMessage *CallSessionBus(DBusConnection *bus, DBusMessage *call, int timeoutMs);
// As CallSessionBus on a connection of one caller's own (a one-shot connection that no
// filter reads): the wait is read in slices of a tenth of a second and gives up at once
// when the run is to end (EndingRequested). Other messages that arrive are dropped.
// answered (may be null): whether any reply came, an error reply too.
DBusMessage *CallOwnSessionBus(DBusConnection *bus, DBusMessage *call, int timeoutMs, bool *answered = nullptr);
// 1 when some connection owns the name.
int SessionNameHasOwner(DBusConnection *bus, const char *name);
// Whether the bus takes the text as a string: UTF-8 without overlong forms, surrogates or
// code points past U+10FFFF. Answered here rather than by libdbus, so that naming the tray
// item or cutting its tooltip loads nothing and works where libdbus cannot be loaded.
bool BusTextIsUtf8(const char *text);
// Whether the text is an object path the bus takes: "/" or "/"-separated elements of
// ASCII letters, digits and "_", no element empty, no "/" at the end.
bool BusObjectPathValid(const char *path);

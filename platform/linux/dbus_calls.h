// dbus_calls.h - libdbus as the platform layer calls it: a table bound at the first call
// (see platform/lvplatform_syslib.h), so that a run that shows no tray item and starts no
// desktop menu never maps libdbus and libsystemd with what they bring.
//
// Every source that calls libdbus includes this header (it includes dbus/dbus.h itself);
// each function the layer uses is a macro reading the table. A call to a function not in
// LV_DBUS_FUNCTIONS fails the executable's link: add it there.
//
// Depends on: platform/lvplatform_syslib.h, libdbus's headers (not its library).
#pragma once
#include <dbus/dbus.h>

#include "platform/lvplatform_syslib.h"

// Lists the libdbus functions that are called through the table. dbus_calls.cpp expands the list
// into rows of a symbol's name and its slot's address in dbusFunctions, and LV_SYSLIB_CALL_TABLE
// takes the same list. A new function needs its name here and a redirecting macro below. Those
// macros must stay after the table's declaration, and dbus_calls.cpp turns them off: there an
// expanded name would make dbusFunctions.f into dbusFunctions.(DbusCalls().f), which does not
// compile. The last entry ends in a backslash, so the line after it must stay blank or it joins
// the list.
#define LV_DBUS_FUNCTIONS(X) \
    X(dbus_bus_add_match) \
    X(dbus_bus_name_has_owner) \
    X(dbus_bus_set_unique_name) \
    X(dbus_bus_request_name) \
    X(dbus_connection_add_filter) \
    X(dbus_connection_close) \
    X(dbus_connection_dispatch) \
    X(dbus_connection_flush) \
    X(dbus_connection_get_is_authenticated) \
    X(dbus_connection_get_is_connected) \
    X(dbus_connection_get_unix_fd) \
    X(dbus_connection_open_private) \
    X(dbus_connection_pop_message) \
    X(dbus_connection_read_write) \
    X(dbus_connection_remove_filter) \
    X(dbus_connection_send) \
    X(dbus_connection_send_with_reply_and_block) \
    X(dbus_connection_set_exit_on_disconnect) \
    X(dbus_connection_unref) \
    X(dbus_error_free) \
    X(dbus_error_init) \
    X(dbus_message_append_args) \
    X(dbus_message_get_args) \
    X(dbus_message_get_interface) \
    X(dbus_message_get_member) \
    X(dbus_message_get_no_reply) \
    X(dbus_message_get_path) \
    X(dbus_message_get_reply_serial) \
    X(dbus_message_get_type) \
    X(dbus_message_is_signal) \
    X(dbus_message_iter_append_basic) \
    X(dbus_message_iter_append_fixed_array) \
    X(dbus_message_iter_close_container) \
    X(dbus_message_iter_get_arg_type) \
    X(dbus_message_iter_get_basic) \
    X(dbus_message_iter_init) \
    X(dbus_message_iter_init_append) \
    X(dbus_message_iter_next) \
    X(dbus_message_iter_open_container) \
    X(dbus_message_iter_recurse) \
    X(dbus_message_new_error) \
    X(dbus_message_new_method_call) \
    X(dbus_message_new_method_return) \
    X(dbus_message_new_signal) \
    X(dbus_message_set_no_reply) \
    X(dbus_message_unref) \
    X(dbus_threads_init_default) \

// The table, libdbus loaded by OpenSessionBus, the one path in: without it there is no
// connection, and the tray answers its error.
LV_SYSLIB_CALL_TABLE(lvDbusFunctions, LV_DBUS_FUNCTIONS, dbusFunctions, dbusLibrary, DbusCalls)

#ifndef LV_DBUS_NO_CALL_MACROS
#define dbus_bus_add_match (DbusCalls().dbus_bus_add_match)
#define dbus_bus_name_has_owner (DbusCalls().dbus_bus_name_has_owner)
#define dbus_bus_set_unique_name (DbusCalls().dbus_bus_set_unique_name)
#define dbus_bus_request_name (DbusCalls().dbus_bus_request_name)
#define dbus_connection_add_filter (DbusCalls().dbus_connection_add_filter)
#define dbus_connection_close (DbusCalls().dbus_connection_close)
#define dbus_connection_dispatch (DbusCalls().dbus_connection_dispatch)
#define dbus_connection_flush (DbusCalls().dbus_connection_flush)
#define dbus_connection_get_is_authenticated (DbusCalls().dbus_connection_get_is_authenticated)
#define dbus_connection_get_is_connected (DbusCalls().dbus_connection_get_is_connected)
#define dbus_connection_get_unix_fd (DbusCalls().dbus_connection_get_unix_fd)
#define dbus_connection_open_private (DbusCalls().dbus_connection_open_private)
#define dbus_connection_read_write (DbusCalls().dbus_connection_read_write)
#define dbus_connection_pop_message (DbusCalls().dbus_connection_pop_message)
#define dbus_connection_remove_filter (DbusCalls().dbus_connection_remove_filter)
#define dbus_connection_send (DbusCalls().dbus_connection_send)
#define dbus_connection_send_with_reply_and_block (DbusCalls().dbus_connection_send_with_reply_and_block)
#define dbus_connection_set_exit_on_disconnect (DbusCalls().dbus_connection_set_exit_on_disconnect)
#define dbus_connection_unref (DbusCalls().dbus_connection_unref)
#define dbus_error_free (DbusCalls().dbus_error_free)
#define dbus_error_init (DbusCalls().dbus_error_init)
#define dbus_message_append_args (DbusCalls().dbus_message_append_args)
#define dbus_message_get_args (DbusCalls().dbus_message_get_args)
#define dbus_message_get_interface (DbusCalls().dbus_message_get_interface)
#define dbus_message_get_member (DbusCalls().dbus_message_get_member)
#define dbus_message_get_no_reply (DbusCalls().dbus_message_get_no_reply)
#define dbus_message_get_path (DbusCalls().dbus_message_get_path)
#define dbus_message_get_type (DbusCalls().dbus_message_get_type)
#define dbus_message_get_reply_serial (DbusCalls().dbus_message_get_reply_serial)
#define dbus_message_is_signal (DbusCalls().dbus_message_is_signal)
#define dbus_message_iter_append_basic (DbusCalls().dbus_message_iter_append_basic)
#define dbus_message_iter_append_fixed_array (DbusCalls().dbus_message_iter_append_fixed_array)
#define dbus_message_iter_close_container (DbusCalls().dbus_message_iter_close_container)
#define dbus_message_iter_get_arg_type (DbusCalls().dbus_message_iter_get_arg_type)
#define dbus_message_iter_get_basic (DbusCalls().dbus_message_iter_get_basic)
#define dbus_message_iter_init (DbusCalls().dbus_message_iter_init)
#define dbus_message_iter_init_append (DbusCalls().dbus_message_iter_init_append)
#define dbus_message_iter_next (DbusCalls().dbus_message_iter_next)
#define dbus_message_iter_open_container (DbusCalls().dbus_message_iter_open_container)
#define dbus_message_iter_recurse (DbusCalls().dbus_message_iter_recurse)
#define dbus_message_new_error (DbusCalls().dbus_message_new_error)
#define dbus_message_new_method_call (DbusCalls().dbus_message_new_method_call)
#define dbus_message_new_method_return (DbusCalls().dbus_message_new_method_return)
#define dbus_message_new_signal (DbusCalls().dbus_message_new_signal)
#define dbus_message_set_no_reply (DbusCalls().dbus_message_set_no_reply)
#define dbus_message_unref (DbusCalls().dbus_message_unref)
#define dbus_threads_init_default (DbusCalls().dbus_threads_init_default)
#endif

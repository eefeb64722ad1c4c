// dbus_session.cpp - private connections to the desktop's session bus.
//
// Private connections keep the process's own use of the bus apart from any library
// (GTK, say) that shares libdbus's default connection, and closing one drops every
// name it owned at once.
#include "platform/linux/dbus_session.h"
#include "platform/lvplatform_events.h"
#include "platform/lvplatform_system.h"
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// How long the bus may take over its handshake (authentication and Hello).
const int kBusHandshakeMs = 2000;

// The bus's handshake with a bound: libdbus's own (dbus_bus_register) waits for the
// authentication without one and for Hello's reply as long as its default timeout, and a
// bus that took the connection and says nothing (stopped, hung) held the caller for good.
// The authentication is driven here a tenth of a second at a time, so that a stop of the
// run is seen; Hello's reply has what is left of the bound.
bool RegisterWithin(DBusConnection *bus, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto left = [&] {
        return (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
            .count();
    };
    while (!dbus_connection_get_is_authenticated(bus)) {
        if (EndingRequested() || left() <= 0 || !dbus_connection_get_is_connected(bus)) return false;
        dbus_connection_read_write(bus, left() < 100 ? left() : 100);
    }
    DBusMessage *hello = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "Hello");
    if (!hello || left() <= 0) {
        if (hello) dbus_message_unref(hello);
        return false;
    }
    int watched = BeginHeldCall("The session bus");
    DBusMessage *reply = CallSessionBus(bus, hello, left());
    EndHeldCall(watched);
    if (!reply) return false;
    DBusError error;
    dbus_error_init(&error);
    const char *name = nullptr;
    bool named = dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) && name &&
                 dbus_bus_set_unique_name(bus, name);
    dbus_error_free(&error);
    dbus_message_unref(reply);
    return named;
}

}  // namespace

DBusConnection *OpenSessionBus(void)
{
    // libdbus is loaded here, at the first connection, not at start.
    if (!BindSysLibrary(&dbusLibrary)) return nullptr;
    static const int threadsReady = dbus_threads_init_default();
    (void)threadsReady;
    char fallback[1100];
    const char *address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        // Never autolaunch: only a bus that already runs for this user is used.
        const char *runtime = getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) return nullptr;
        char path[1024];
        if (snprintf(path, sizeof path, "%s/bus", runtime) >= (int)sizeof path) return nullptr;
        struct stat st;
        if (stat(path, &st) != 0 || !S_ISSOCK(st.st_mode)) return nullptr;
        snprintf(fallback, sizeof fallback, "unix:path=%s", path);
        address = fallback;
    }
    if (std::strncmp(address, "autolaunch:", 11) == 0) return nullptr;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *bus = dbus_connection_open_private(address, &error);
    if (!bus) {
        dbus_error_free(&error);
        return nullptr;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    if (!RegisterWithin(bus, kBusHandshakeMs)) {
        CloseSessionBus(bus);
        return nullptr;
    }
    return bus;
}

void CloseSessionBus(DBusConnection *bus)
{
    if (!bus) return;
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
}

DBusMessage *CallSessionBus(DBusConnection *bus, DBusMessage *call, int timeoutMs)
{
    if (!call) return nullptr;
    DBusError error;
    dbus_error_init(&error);
    DBusMessage *reply = dbus_connection_send_with_reply_and_block(bus, call, timeoutMs, &error);
    dbus_message_unref(call);
    dbus_error_free(&error);
    return reply;
}

DBusMessage *CallOwnSessionBus(DBusConnection *bus, DBusMessage *call, int timeoutMs, bool *answered)
{
    if (answered) *answered = false;
    if (!call) return nullptr;
    dbus_uint32_t serial = 0;
    bool sent = dbus_connection_send(bus, call, &serial);
    dbus_message_unref(call);
    if (!sent) return nullptr;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        while (DBusMessage *message = dbus_connection_pop_message(bus)) {
            if (dbus_message_get_reply_serial(message) != serial) {
                dbus_message_unref(message);
                continue;
            }
            if (answered) *answered = true;
            if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_RETURN) return message;
            dbus_message_unref(message);  // the service's error
            return nullptr;
        }
        long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (EndingRequested() || left <= 0 || !dbus_connection_get_is_connected(bus)) return nullptr;
        if (!dbus_connection_read_write(bus, (int)(left < 100 ? left : 100))) return nullptr;
    }
}

int ProbeSessionBusServices(const char *const *names, char *why, size_t size)
{
    const char *named = getenv("DBUS_SESSION_BUS_ADDRESS");
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    std::string where = named && *named ? std::string("DBUS_SESSION_BUS_ADDRESS=") + named
                                        : std::string(runtime ? runtime : "") + "/bus";
    if (!BindSysLibrary(&dbusLibrary)) return 0;
    const auto started = std::chrono::steady_clock::now();
    DBusConnection *bus = OpenSessionBus();
    if (!bus) {
        // None known, or one that would not register: the address says which.
        bool known = (named && *named && std::strncmp(named, "autolaunch:", 11) != 0) ||
                     (!(named && *named) && runtime && *runtime && [&] {
                         struct stat st;
                         return stat(where.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
                     }());
        if (!known) return 0;
        std::snprintf(why, size, "the session bus at %s did not take the connection or finish its handshake", where.c_str());
        return -1;
    }
    // What is left of the bound is shared by the names' answers.
    auto left = [&] {
        long long spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                               started).count();
        return (int)(spent >= kBusHandshakeMs ? 1 : kBusHandshakeMs - spent);
    };
    int result = 1;
    for (const char *const *name = names; name && *name && result > 0; name++) {
        if (EndingRequested()) break;
        // Whether anybody holds it (the bus answers that itself): a name that nobody holds
        // is not started here, its service's start is its own affair.
        DBusMessage *ask = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "NameHasOwner");
        if (ask) dbus_message_append_args(ask, DBUS_TYPE_STRING, name, DBUS_TYPE_INVALID);
        DBusMessage *owned = CallOwnSessionBus(bus, ask, left());
        dbus_bool_t has = FALSE;
        if (owned) {
            DBusError error;
            dbus_error_init(&error);
            if (!dbus_message_get_args(owned, &error, DBUS_TYPE_BOOLEAN, &has, DBUS_TYPE_INVALID)) has = FALSE;
            dbus_error_free(&error);
            dbus_message_unref(owned);
        } else {
            std::snprintf(why, size, "the session bus at %s does not answer", where.c_str());
            result = -1;
            break;
        }
        if (!has) continue;
        DBusMessage *ping = dbus_message_new_method_call(*name, "/", "org.freedesktop.DBus.Peer", "Ping");
        bool answered = false;
        DBusMessage *pong = CallOwnSessionBus(bus, ping, left(), &answered);
        if (pong) dbus_message_unref(pong);
        if (!answered && !EndingRequested()) {
            std::snprintf(why, size, "the service %s on the session bus at %s does not answer", *name, where.c_str());
            result = -1;
        }
    }
    CloseSessionBus(bus);
    return result;
}

int SessionNameHasOwner(DBusConnection *bus, const char *name)
{
    DBusError error;
    dbus_error_init(&error);
    dbus_bool_t owned = dbus_bus_name_has_owner(bus, name, &error);
    dbus_error_free(&error);
    return owned ? 1 : 0;
}

bool BusTextIsUtf8(const char *text)
{
    const unsigned char *p = (const unsigned char *)text;
    while (*p) {
        unsigned c = *p;
        int more;
        uint32_t code, least;
        if (c < 0x80) {
            p++;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1, code = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, code = c & 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, code = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        p++;
        for (int i = 0; i < more; i++, p++) {
            if ((*p & 0xC0) != 0x80) return false;  // the end of the text stops here too
            code = (code << 6) | (*p & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    }
    return true;
}

bool BusObjectPathValid(const char *path)
{
    if (!path || path[0] != '/') return false;
    if (!path[1]) return true;
    bool emptyElement = true;
    for (const char *p = path + 1; *p; p++) {
        char c = *p;
        if (c == '/') {
            if (emptyElement) return false;
            emptyElement = true;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
            emptyElement = false;
        } else {
            return false;
        }
    }
    return !emptyElement;
}

// desktop.cpp - the desktop's bell and notifications: PlaySystemBeep through libcanberra
// (the sound theme's event sounds, the terminal bell when no sound can be played) and
// ShowDesktopNotification as the freedesktop Notify call on the session bus.
//
// libcanberra and libdbus are opened with dlopen on first use, so the layer, and every
// program built on it, links neither them nor GLib: a system without them (or without a
// session bus, or whose bus or notification service stopped answering) answers with the
// terminal bell and an error code instead, within the bus's bounds.
//
// Depends on: platform/lvplatform.h, base/lverrors.h, dbus_session.h; libcanberra.so.0
// and libdbus-1.so.3 at run time when present.
#include "platform/lvplatform.h"
#include "platform/lvplatform_diagnostics.h"
#include "platform/linux/dbus_session.h"
#include "base/lverrors.h"

#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// ---- libcanberra ---------------------------------------------------------------------------

struct lvCanberra {
    void *library = nullptr;
    void *context = nullptr;  // ca_context, kept for the run (the sound plays after the call)
    int (*ContextCreate)(void **context) = nullptr;
    int (*ContextPlay)(void *context, uint32_t id, ...) = nullptr;
};

// The event sounds of the freedesktop sound theme for the beep types.
const char *BeepEventName(int type)
{
    switch (type) {
    case 1: return "dialog-error";
    case 2: return "dialog-warning";
    case 3: return "dialog-question";
    case 4: return "dialog-information";
    default: return "bell";
    }
}

lvCanberra *Canberra()
{
    static lvCanberra canberra;
    static std::once_flag once;
    std::call_once(once, [] {
        QuietAlsaDiagnostics();  // its ALSA back-end's lines, when no card answers
        canberra.library = dlopen("libcanberra.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!canberra.library) return;
        canberra.ContextCreate = (int (*)(void **))dlsym(canberra.library, "ca_context_create");
        canberra.ContextPlay = (int (*)(void *, uint32_t, ...))dlsym(canberra.library, "ca_context_play");
        if (!canberra.ContextCreate || !canberra.ContextPlay || canberra.ContextCreate(&canberra.context) != 0)
            canberra.context = nullptr;
    });
    return &canberra;
}

// The terminal's bell, when there is a terminal.
void TerminalBell()
{
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (!isatty(fd)) continue;
        ssize_t written = write(fd, "\a", 1);
        (void)written;
        return;
    }
}

// ---- Notifications ---------------------------------------------------------------------------

// How long the notification service may take to answer. The bus's handshake has its own
// bound (OpenSessionBus); a service that took the call and says nothing is given up.
const int kNotifyAnswerMs = 3000;

// Text the bus takes: valid UTF-8 as it is, else every byte past ASCII as "?" (libdbus
// ends the process on a string that is not UTF-8).
std::string BusText(const std::string &text)
{
    if (BusTextIsUtf8(text.c_str())) return text;
    std::string out = text;
    for (char &c : out)
        if ((unsigned char)c >= 0x80) c = '?';
    return out;
}

// The freedesktop icon names for the notification icon types.
const char *NotificationIconName(int icon)
{
    switch (icon) {
    case 1: return "dialog-information";
    case 2: return "dialog-error";
    case 3: return "dialog-warning";
    default: return nullptr;
    }
}

// At most count characters of UTF-8 text (whole characters).
std::string FirstCharacters(const char *text, size_t count)
{
    std::string out;
    size_t characters = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if ((*p & 0xC0) != 0x80 && characters++ == count) break;
        out += char(*p);
    }
    return out;
}

}  // namespace

void PlaySystemBeep(int type)
{
    lvCanberra *canberra = Canberra();
    // ca_context_play takes a property list ended by a null name.
    if (canberra->context && canberra->ContextPlay(canberra->context, 0, "event.id", BeepEventName(type),
                                                   "event.description", "Lumivarra beep", (const char *)nullptr) == 0)
        return;
    TerminalBell();
}

int ShowDesktopNotification(const char *title, const char *text, int icon, int timeout)
{
    // The freedesktop Notify call on a connection of its own, so that a bus or a service
    // that stopped answering costs a bounded wait and answers the error.
    DBusConnection *bus = OpenSessionBus();
    if (!bus) return ERR_TRAYICON;
    const std::string summary = BusText(FirstCharacters(title ? title : "", 63));
    const std::string body = BusText(FirstCharacters(text ? text : "", 255));
    const char *app = "Lumivarra", *iconName = NotificationIconName(icon);
    if (!iconName) iconName = "";
    const char *summaryText = summary.c_str(), *bodyText = body.c_str();
    dbus_uint32_t replaces = 0;
    dbus_int32_t expires = timeout > 0 ? timeout : -1;  // -1: the service's own
    DBusMessage *call = dbus_message_new_method_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
    bool built = call != nullptr;
    if (built) {
        DBusMessageIter args, actions, hints;
        dbus_message_iter_init_append(call, &args);
        built = dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app) &&
                dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces) &&
                dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &iconName) &&
                dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summaryText) &&
                dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &bodyText) &&
                dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &actions) &&
                dbus_message_iter_close_container(&args, &actions) &&
                dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints) &&
                dbus_message_iter_close_container(&args, &hints) &&
                dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expires);
    }
    if (!built) {
        if (call) dbus_message_unref(call);
        CloseSessionBus(bus);
        return ERR_TRAYICON;
    }
    DBusMessage *reply = CallOwnSessionBus(bus, call, kNotifyAnswerMs);
    CloseSessionBus(bus);
    if (!reply) return ERR_TRAYICON;
    dbus_message_unref(reply);
    return 0;
}

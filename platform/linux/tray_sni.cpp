// tray_sni.cpp - the tray icon as a StatusNotifierItem on the session bus.
//
// Everything here runs on the pumping thread: ShowTrayIcon forwards itself as request 5,
// and the connection is read by the main loop's bus slot. The item is registered with the
// org.kde.StatusNotifierWatcher once; when the watcher leaves and another takes its name,
// the item registers again with the newcomer. Removal closes the connection, which drops
// the item's name, and that is what tells the watcher the item is gone.
#include "platform/lvplatform_tray.h"
#include "base/lverrors.h"
#include "platform/linux/dbus_session.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_events.h"
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

const char *const kItemPath = "/StatusNotifierItem";
const char *const kItemInterface = "org.kde.StatusNotifierItem";
const char *const kWatcherName = "org.kde.StatusNotifierWatcher";
const char *const kWatcherPath = "/StatusNotifierWatcher";
// Stands in for the menu path while no menu is set: the Menu property has type "o", and libdbus
// accepts only a well-formed object path there.
const char *const kNoMenuPath = "/NO_DBUSMENU";
const int kCallTimeoutMs = 2000;
// Counts characters, not bytes. At four bytes each that is 127 * 4 = 508, which is why the tooltip
// buffer holds 509 with its terminator.
const int kMaxTooltipChars = 127;
// The largest icon is 1024 * 1024 * 4 = 4194304 bytes, so the byte count still fits the int that
// libdbus takes for an array length.
const int kMaxIconSide = 1024;

struct lvTrayState {
    DBusConnection *bus;       // the item's private connection, nullptr while not shown
    char busName[80];          // the well-known name the item owns
    uint32_t *pixels;          // the icon (AllocMemory), width * height ARGB words
    int width, height;
    char tooltip[kMaxTooltipChars * 4 + 1];  // UTF-8, at most 127 characters
    lvTrayHooks hooks;
    lvTrayMenu menu;           // objectPath points at menuPath, or is nullptr
    char menuPath[256];
    // Set once the filter is on the connection. PublishItem can fail before that point, and
    // DropItem must not remove a filter that was not added.
    int filterAdded;
};

// The one item of the process. DropItem clears the connection, the icon and the tooltip but leaves
// the hooks and the menu, so an item shown again still has them.
lvTrayState tray = {};
// Lets TrayIconShown answer without touching the tray state. It becomes 1 only after registration
// has succeeded and returns to 0 in DropItem.
std::atomic<int> trayShown{0};
std::atomic<int> adapterTrayShown{0};  // a display adapter shows the tray icon instead

// The item's Title and Id, set from any thread, read on the pumping thread.
struct lvTrayNames {
    std::mutex lock;
    std::string title = "Lumivarra", id = "lumivarra";
    // Starts at 0 because trayNames has static storage. SetTrayItemNames sets it, and
    // ServeTrayRequest reads and clears it under the same lock.
    int changed;  // since the host was last told
};
lvTrayNames trayNames;

// A text for the bus: UTF-8 as it is; anything else taken as ISO-8859-1 (an applet in
// that encoding), since libdbus refuses strings that are not UTF-8.
std::string BusText(const char *text)
{
    if (BusTextIsUtf8(text)) return text;
    std::string out;
    // Read as unsigned char, because with a signed char the bytes from 0x80 up would be negative
    // and pass the ASCII test below.
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (*p < 0x80) {
            out += (char)*p;
        } else {
            // An ISO-8859-1 byte is its own code point, so two bytes are enough. For 0xE9 the
            // upper two bits give 0xC0 | 3 = 0xC3 and the lower six give 0x80 | 0x29 = 0xA9.
            out += (char)(0xC0 | (*p >> 6));
            out += (char)(0x80 | (*p & 0x3F));
        }
    }
    return out;
}

// Copies at most kMaxTooltipChars UTF-8 characters, never splitting one.
void CopyTooltip(char *out, const char *text)
{
    size_t used = 0;
    int chars = 0;
    if (text) {
        while (text[used] && chars < kMaxTooltipChars) {
            size_t len = 1;
            unsigned char c = (unsigned char)text[used];
            // The lead byte gives the length of the sequence. A stray continuation byte (0x80 to
            // 0xBF) counts as one character here, and the UTF-8 check at the end rejects the text.
            if (c >= 0xF0) len = 4;
            else if (c >= 0xE0) len = 3;
            else if (c >= 0xC0) len = 2;
            // Counts the bytes that are really there, so a sequence cut off by the terminator is
            // not read past. A text ending in 0xE2 0x82 has two of three bytes: the loop stops and
            // keeps what came before.
            size_t have = 0;
            while (have < len && text[used + have]) have++;
            if (have < len) break;
            used += len;
            chars++;
        }
        std::memcpy(out, text, used);
    }
    // A null text arrives here with used at 0 and gives an empty tooltip.
    out[used] = 0;
    // libdbus refuses strings that are not valid UTF-8; such a tooltip is shown empty.
    if (!BusTextIsUtf8(out)) out[0] = 0;
}

// ---- Property values ---------------------------------------------------------------

// a(iiay): the icon as one pixmap, ARGB in network byte order.
void AppendPixmaps(DBusMessageIter *it, int withPicture)
{
    DBusMessageIter array, entry, bytes;
    // The array is opened and closed even when it gets no entry, since the signature of the
    // surrounding value requires it. ToolTip passes 0 to get such an empty array.
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "(iiay)", &array);
    if (withPicture && tray.pixels) {
        dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry);
        dbus_int32_t w = tray.width, h = tray.height;
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &w);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &h);
        size_t count = (size_t)tray.width * (size_t)tray.height;
        unsigned char *data = (unsigned char *)AllocMemory(count * 4, 0);
        if (data) {
            // Shifts give the byte order on the bus whatever the byte order of the machine:
            // 0x80112233 becomes 80 11 22 33, alpha first.
            for (size_t i = 0; i < count; i++) {
                uint32_t p = tray.pixels[i];
                data[i * 4] = (unsigned char)(p >> 24);
                data[i * 4 + 1] = (unsigned char)(p >> 16);
                data[i * 4 + 2] = (unsigned char)(p >> 8);
                data[i * 4 + 3] = (unsigned char)p;
            }
        }
        dbus_message_iter_open_container(&entry, DBUS_TYPE_ARRAY, "y", &bytes);
        const unsigned char *block = data;
        // libdbus takes the address of the pointer and copies the bytes into the message, so the
        // buffer can be freed right after.
        dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &block, data ? (int)(count * 4) : 0);
        dbus_message_iter_close_container(&entry, &bytes);
        FreeMemory(data);
        dbus_message_iter_close_container(&array, &entry);
    }
    dbus_message_iter_close_container(it, &array);
}

void AppendString(DBusMessageIter *it, const char *text)
{
    // libdbus wants the address of a string pointer, and the parameter itself serves as that
    // variable. The text is copied into the message.
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &text);
}

// Appends the variant of a property; 0 for a name the item does not have.
int AppendProperty(DBusMessageIter *it, const char *name)
{
    DBusMessageIter v, s;
    const char *text = nullptr;
    std::string named;
    if (!std::strcmp(name, "Title") || !std::strcmp(name, "Id")) {
        // The name is copied while the lock is held, so text stays valid after the release even if
        // another thread calls SetTrayItemNames before the value is appended.
        std::lock_guard<std::mutex> hold(trayNames.lock);
        named = name[0] == 'T' ? trayNames.title : trayNames.id;
        text = named.c_str();
    }
    if (!std::strcmp(name, "Category")) text = "ApplicationStatus";
    else if (!std::strcmp(name, "Status")) text = "Active";
    else if (!std::strcmp(name, "IconName")) text = "";
    if (text) {
        // The signature given to a variant must match exactly what is then put into it. This holds
        // for each branch below as well.
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "s", &v);
        AppendString(&v, text);
        dbus_message_iter_close_container(it, &v);
        return 1;
    }
    if (!std::strcmp(name, "IconPixmap")) {
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "a(iiay)", &v);
        AppendPixmaps(&v, 1);
        dbus_message_iter_close_container(it, &v);
        return 1;
    }
    if (!std::strcmp(name, "ToolTip")) {
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "(sa(iiay)ss)", &v);
        // The fields are icon name, icon pixmaps, title and description. The tooltip goes into the
        // title field, and the pixmap array stays empty.
        dbus_message_iter_open_container(&v, DBUS_TYPE_STRUCT, nullptr, &s);
        AppendString(&s, "");
        AppendPixmaps(&s, 0);
        AppendString(&s, tray.tooltip);
        AppendString(&s, "");
        dbus_message_iter_close_container(&v, &s);
        dbus_message_iter_close_container(it, &v);
        return 1;
    }
    if (!std::strcmp(name, "ItemIsMenu")) {
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "b", &v);
        // False tells the host that a plain click should call Activate and not open the menu.
        dbus_bool_t no = FALSE;
        dbus_message_iter_append_basic(&v, DBUS_TYPE_BOOLEAN, &no);
        dbus_message_iter_close_container(it, &v);
        return 1;
    }
    if (!std::strcmp(name, "Menu")) {
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "o", &v);
        const char *path = tray.menu.objectPath ? tray.menu.objectPath : kNoMenuPath;
        dbus_message_iter_append_basic(&v, DBUS_TYPE_OBJECT_PATH, &path);
        dbus_message_iter_close_container(it, &v);
        return 1;
    }
    // Nothing has been appended at this point, so the caller can still drop its reply and send an
    // error.
    return 0;
}

// The names GetAll sends. Each must be known to AppendProperty, whose result GetAll does not
// check: an unknown name would leave a dictionary entry with a key and no value.
const char *const kPropertyNames[] = {"Category", "Id", "Title", "Status", "IconName", "IconPixmap",
                                      "ToolTip", "ItemIsMenu", "Menu"};

// Written by hand, so a property added to or changed in AppendProperty needs the same name and
// type here.
const char *const kIntrospection =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
    "<node>\n"
    " <interface name=\"org.kde.StatusNotifierItem\">\n"
    "  <property name=\"Category\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"Id\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"Title\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"IconName\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
    "  <property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>\n"
    "  <property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>\n"
    "  <property name=\"Menu\" type=\"o\" access=\"read\"/>\n"
    "  <method name=\"Activate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>\n"
    "  <method name=\"SecondaryActivate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>\n"
    "  <method name=\"ContextMenu\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>\n"
    "  <method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/>"
    "<arg name=\"orientation\" type=\"s\" direction=\"in\"/></method>\n"
    "  <signal name=\"NewIcon\"/>\n"
    "  <signal name=\"NewToolTip\"/>\n"
    "  <signal name=\"NewStatus\"><arg name=\"status\" type=\"s\"/></signal>\n"
    "  <signal name=\"NewTitle\"/>\n"
    "  <signal name=\"NewMenu\"/>\n"
    " </interface>\n"
    " <interface name=\"org.freedesktop.DBus.Properties\">\n"
    "  <method name=\"Get\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
    "<arg type=\"v\" direction=\"out\"/></method>\n"
    "  <method name=\"GetAll\"><arg type=\"s\" direction=\"in\"/>"
    "<arg type=\"a{sv}\" direction=\"out\"/></method>\n"
    " </interface>\n"
    " <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
    "  <method name=\"Introspect\"><arg type=\"s\" direction=\"out\"/></method>\n"
    " </interface>\n"
    "</node>\n";

// ---- Incoming messages -------------------------------------------------------------

// Sends on the item's connection; without one (a message served by ServeTrayBusMessage
// while nothing is shown) the answer is dropped.
void SendAndRelease(DBusMessage *message)
{
    // Null is accepted so that the result of a dbus_message_new call can be passed in directly,
    // even when memory ran out.
    if (!message) return;
    // Sending only queues the message, and the queue holds its own reference. The caller's
    // reference is given up below whether or not there was a connection.
    if (tray.bus) dbus_connection_send(tray.bus, message, nullptr);
    dbus_message_unref(message);
}

void FlushBus(void)
{
    // Blocks until the queued messages are written to the socket.
    if (tray.bus) dbus_connection_flush(tray.bus);
}

void ReplyError(DBusMessage *call, const char *name, const char *text)
{
    // The error is addressed to the sender of the call. The call itself is only read and stays
    // with whoever delivered it.
    SendAndRelease(dbus_message_new_error(call, name, text));
}

void RegisterWithWatcher(void);

// Answers a call made on the item's path. A result of NOT_YET_HANDLED sends nothing, and
// ServeMessage turns it into an UnknownMethod error; this also covers Get and GetAll with wrong
// arguments.
DBusHandlerResult HandleItemCall(DBusMessage *m)
{
    const char *iface = dbus_message_get_interface(m);
    const char *member = dbus_message_get_member(m);
    if (!member) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    if (iface && !std::strcmp(iface, "org.freedesktop.DBus.Properties")) {
        const char *wanted = nullptr, *name = nullptr;
        if (!std::strcmp(member, "Get") &&
            dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &wanted, DBUS_TYPE_STRING, &name,
                                  DBUS_TYPE_INVALID)) {
            DBusMessage *reply = dbus_message_new_method_return(m);
            // With this result libdbus keeps the message and dispatches it again later.
            if (!reply) return DBUS_HANDLER_RESULT_NEED_MEMORY;
            DBusMessageIter it;
            dbus_message_iter_init_append(reply, &it);
            // The reply has to exist first because AppendProperty writes straight into it. For a
            // foreign interface or an unknown name it is thrown away and an error goes out
            // instead.
            if (std::strcmp(wanted, kItemInterface) != 0 || !AppendProperty(&it, name)) {
                dbus_message_unref(reply);
                ReplyError(m, DBUS_ERROR_UNKNOWN_PROPERTY, "No such property");
            } else {
                SendAndRelease(reply);
            }
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        if (!std::strcmp(member, "GetAll") &&
            dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &wanted, DBUS_TYPE_INVALID)) {
            DBusMessage *reply = dbus_message_new_method_return(m);
            if (!reply) return DBUS_HANDLER_RESULT_NEED_MEMORY;
            DBusMessageIter it, dict, entry;
            dbus_message_iter_init_append(reply, &it);
            dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
            // Asked about another interface, GetAll answers with an empty dictionary and not with
            // an error.
            if (!std::strcmp(wanted, kItemInterface)) {
                for (const char *name : kPropertyNames) {
                    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
                    AppendString(&entry, name);
                    AppendProperty(&entry, name);
                    dbus_message_iter_close_container(&dict, &entry);
                }
            }
            dbus_message_iter_close_container(&it, &dict);
            SendAndRelease(reply);
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        if (!std::strcmp(member, "Set")) {
            ReplyError(m, DBUS_ERROR_PROPERTY_READ_ONLY, "Properties are read-only");
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    if (iface && !std::strcmp(iface, "org.freedesktop.DBus.Introspectable") && !std::strcmp(member, "Introspect")) {
        DBusMessage *reply = dbus_message_new_method_return(m);
        if (!reply) return DBUS_HANDLER_RESULT_NEED_MEMORY;
        dbus_message_append_args(reply, DBUS_TYPE_STRING, &kIntrospection, DBUS_TYPE_INVALID);
        SendAndRelease(reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    // D-Bus allows a method call without an interface. Such a call passes here and is matched by
    // its member name alone.
    if (iface && std::strcmp(iface, kItemInterface) != 0) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    dbus_int32_t x = 0, y = 0;
    int isClick = !std::strcmp(member, "Activate") || !std::strcmp(member, "SecondaryActivate") ||
                  !std::strcmp(member, "ContextMenu");
    if (isClick) {
        if (!dbus_message_get_args(m, nullptr, DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y, DBUS_TYPE_INVALID)) {
            ReplyError(m, DBUS_ERROR_INVALID_ARGS, "Two integers expected");
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        // Reply first: a hook may take a while and the host waits for the answer.
        if (!dbus_message_get_no_reply(m)) SendAndRelease(dbus_message_new_method_return(m));
        // Sending alone would leave the reply in the queue until the hook below returns, so it is
        // written out now.
        FlushBus();
        // The first letter is enough to tell the three click methods apart: A, S or C. Scroll also
        // starts with S but does not get into this block.
        if (member[0] == 'A') {
            if (tray.hooks.Activated) tray.hooks.Activated(x, y);
        } else if (member[0] == 'S') {
            // A menu takes precedence over the hook: once one is set, ContextMenuAsked is not
            // called, even if the menu has no ShowAt.
            if (tray.hooks.SecondaryActivated) tray.hooks.SecondaryActivated(x, y);
        } else if (tray.menu.objectPath) {
            if (tray.menu.ShowAt) tray.menu.ShowAt(x, y, tray.menu.user);
        } else if (tray.hooks.ContextMenuAsked) {
            tray.hooks.ContextMenuAsked(x, y);
        }
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    // Scrolling is acknowledged, so the host does not wait for a reply, and otherwise has no
    // effect.
    if (!std::strcmp(member, "Scroll")) {
        if (!dbus_message_get_no_reply(m)) SendAndRelease(dbus_message_new_method_return(m));
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// Sorts a message by kind and path: watcher changes lead to a new registration, calls on the
// item's path go to HandleItemCall, and calls on the menu's path go to the menu's own handler.
// Anything else is left to libdbus.
DBusHandlerResult ServeMessage(DBusMessage *m)
{
    if (dbus_message_is_signal(m, "org.freedesktop.DBus", "NameOwnerChanged")) {
        const char *name = nullptr, *before = nullptr, *after = nullptr;
        if (dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before,
                                  DBUS_TYPE_STRING, &after, DBUS_TYPE_INVALID) &&
            !std::strcmp(name, kWatcherName) && after && *after) {
            // A watcher that comes back (or a new one) does not know the item yet.
            RegisterWithWatcher();
        }
        // Reported as not handled even after registering, so other filters on the connection still
        // see the signal.
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char *path = dbus_message_get_path(m);
    if (!path) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    if (!std::strcmp(path, kItemPath)) {
        DBusHandlerResult r = HandleItemCall(m);
        if (r == DBUS_HANDLER_RESULT_NOT_YET_HANDLED) {
            ReplyError(m, DBUS_ERROR_UNKNOWN_METHOD, "Unknown method");
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        return r;
    }
    if (tray.menu.objectPath && !std::strcmp(path, tray.menu.objectPath) && tray.menu.HandleMessage) {
        // The handler sends its own replies on the connection it is given. Returning 0 means it
        // did not know the call, and the caller then gets an error from here.
        if (!tray.menu.HandleMessage(tray.bus, m, tray.menu.user))
            ReplyError(m, DBUS_ERROR_UNKNOWN_METHOD, "Unknown method");
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

DBusHandlerResult FilterMessage(DBusConnection *bus, DBusMessage *m, void *)
{
    if (bus != tray.bus) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    return ServeMessage(m);
}

// ---- The item on the bus ------------------------------------------------------------

DBusMessage *NewRegistration(void)
{
    DBusMessage *call = dbus_message_new_method_call(kWatcherName, kWatcherPath, kWatcherName,
                                                     "RegisterStatusNotifierItem");
    if (!call) return nullptr;
    // The argument is a bus name and not a path, so hosts look for the item at the conventional
    // /StatusNotifierItem, which is kItemPath.
    const char *name = tray.busName;
    dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    return call;
}

// A returning watcher: the registration is sent without waiting for its answer, since it
// arrives on the pumping thread's own connection.
void RegisterWithWatcher(void)
{
    DBusMessage *call = NewRegistration();
    if (!call) return;
    dbus_message_set_no_reply(call, TRUE);
    SendAndRelease(call);
    FlushBus();
}

// The first registration: 0 or ERR_ADDAPPICON (no watcher, or it refused).
int RegisterAndWait(void)
{
    // Asking for the owner first makes a desktop without a watcher fail here, before any
    // registration call is made.
    if (!SessionNameHasOwner(tray.bus, kWatcherName)) return ERR_ADDAPPICON;
    DBusMessage *call = NewRegistration();
    if (!call) return ERR_MEM;
    DBusMessage *reply = CallSessionBus(tray.bus, call, kCallTimeoutMs);
    if (!reply) return ERR_ADDAPPICON;
    dbus_message_unref(reply);
    return 0;
}

// Queues a signal without arguments; the caller flushes. The host learns only that something
// changed and reads the property again to get the value.
void EmitSignal(const char *name)
{
    SendAndRelease(dbus_message_new_signal(kItemPath, kItemInterface, name));
}

// Tells a host that read the item before that its Menu now names another object: the
// standard PropertiesChanged with the new value, and the item's own NewMenu and NewStatus,
// which hosts that read the item afresh on a signal of the item listen for.
void AnnounceMenu(void)
{
    // Without a connection there is no host to tell. One that meets the item later reads the
    // current Menu anyway.
    if (!tray.bus) return;
    DBusMessage *signal = dbus_message_new_signal(kItemPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
    if (signal) {
        DBusMessageIter it, dict, entry, none;
        dbus_message_iter_init_append(signal, &it);
        AppendString(&it, kItemInterface);
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
        dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        AppendString(&entry, "Menu");
        AppendProperty(&entry, "Menu");
        dbus_message_iter_close_container(&dict, &entry);
        dbus_message_iter_close_container(&it, &dict);
        // The last argument lists properties that changed without their value being sent. It is
        // empty because the new path is already in the dictionary, but the signature requires it.
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &none);
        dbus_message_iter_close_container(&it, &none);
        SendAndRelease(signal);
    }
    EmitSignal("NewMenu");
    // NewStatus carries the status as an argument, so EmitSignal cannot send it. The text must
    // match what AppendProperty gives for Status.
    if (DBusMessage *status = dbus_message_new_signal(kItemPath, kItemInterface, "NewStatus")) {
        const char *active = "Active";
        dbus_message_append_args(status, DBUS_TYPE_STRING, &active, DBUS_TYPE_INVALID);
        SendAndRelease(status);
    }
    FlushBus();
}

// Undoes PublishItem from whatever point it reached, and serves removal, a failed start and a lost
// connection alike. It may be called when nothing is shown.
void DropItem(void)
{
    if (tray.bus) {
        // The filter goes first, while the connection is still open, because the pointer cannot be
        // used after closing.
        if (tray.filterAdded) dbus_connection_remove_filter(tray.bus, FilterMessage, nullptr);
        CloseSessionBus(tray.bus);
    }
    tray.bus = nullptr;
    tray.filterAdded = 0;
    FreeMemory(tray.pixels);
    tray.pixels = nullptr;
    tray.width = tray.height = 0;
    tray.tooltip[0] = 0;
    trayShown.store(0, std::memory_order_release);
}

// Puts the item on the bus; 0 or ERR_ADDAPPICON, with nothing left open on failure.
int PublishItem(void)
{
    // From here on a failure returns with tray.bus still set. ServeTrayRequest then calls
    // DropItem, which closes it, so another caller would have to do the same.
    tray.bus = OpenSessionBus();
    if (!tray.bus) return ERR_ADDAPPICON;
    // The process id keeps the names of different programs apart: process 4242 asks for
    // org.kde.StatusNotifierItem-4242-1.
    snprintf(tray.busName, sizeof tray.busName, "org.kde.StatusNotifierItem-%d-1", (int)getpid());
    DBusError error;
    dbus_error_init(&error);
    // Without queueing, a name that is already taken is reported at once. Waiting in line would be
    // no use, since the registration below announces this name as the item's address.
    int owned = dbus_bus_request_name(tray.bus, tray.busName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    dbus_error_free(&error);
    if (owned != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) return ERR_ADDAPPICON;
    // The filter must be in place before the registration, because a host may start reading
    // properties as soon as the watcher knows the item.
    if (!dbus_connection_add_filter(tray.bus, FilterMessage, nullptr, nullptr)) return ERR_MEM;
    tray.filterAdded = 1;
    // Limited by arg0 to the watcher's name, so other programs coming and going do not wake this
    // connection. With a null error libdbus sends the rule without waiting for an answer.
    dbus_bus_add_match(tray.bus,
                       "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                       "member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'",
                       nullptr);
    return RegisterAndWait();
}

// Shows, updates or removes the item on the pumping thread. Null pixels mean removal, which is
// ERR_WRONGUSAGE if nothing is shown; otherwise the icon is stored first and then either announced
// or published.
int32_t ServeTrayRequest(const uintptr_t argument[4])
{
    const uint32_t *pixels = (const uint32_t *)argument[0];
    int width = (int)(intptr_t)argument[1], height = (int)(intptr_t)argument[2];
    const char *tooltip = (const char *)argument[3];
    if (!pixels) {
        if (!tray.bus) return ERR_WRONGUSAGE;
        DropItem();
        return 0;
    }
    // Checked before the multiplication below, so neither a negative nor a huge size can reach it.
    if (width < 1 || height < 1 || width > kMaxIconSide || height > kMaxIconSide) return ERR_WRONGUSAGE;
    size_t bytes = (size_t)width * (size_t)height * 4;
    // A copy is kept because hosts may ask for IconPixmap long after this call. It is made before
    // the old icon is freed, so running out of memory leaves the shown icon as it was.
    uint32_t *copy = (uint32_t *)AllocMemory(bytes, 0);
    if (!copy) return ERR_MEM;
    std::memcpy(copy, pixels, bytes);
    FreeMemory(tray.pixels);
    tray.pixels = copy;
    tray.width = width;
    tray.height = height;
    CopyTooltip(tray.tooltip, tooltip);
    int renamed = 0;
    {
        std::lock_guard<std::mutex> hold(trayNames.lock);
        // Taken and cleared in one step under the lock, so a rename arriving afterwards sets the
        // flag again for the next call. A first showing needs no signal, as the host reads the
        // names fresh.
        renamed = trayNames.changed;
        trayNames.changed = 0;
    }
    if (tray.bus) {
        EmitSignal("NewIcon");
        EmitSignal("NewToolTip");
        if (renamed) EmitSignal("NewTitle");
        dbus_connection_flush(tray.bus);
        return 0;
    }
    int code = PublishItem();
    if (code) {
        // Also frees the icon stored above, so a failed start leaves nothing behind.
        DropItem();
        return code;
    }
    trayShown.store(1, std::memory_order_release);
    dbus_connection_flush(tray.bus);
    // Calls that came in while the registration was awaited are already read.
    DispatchTrayBus();
    return 0;
}

}  // namespace

int ShowTrayIcon(const uint32_t *pixels, int width, int height, const char *tooltip)
{
    SetMainThreadRequestHandler(LV_REQUEST_TRAY, ServeTrayRequest);
    // ServeTrayRequest unpacks the arguments in this same order. The sizes go through intptr_t so
    // that a negative one comes back negative and is refused there.
    return CallOnMainThread(LV_REQUEST_TRAY, (uintptr_t)pixels, (uintptr_t)(intptr_t)width,
                            (uintptr_t)(intptr_t)height, (uintptr_t)tooltip);
}

void NoteAdapterTrayIcon(int shown)
{
    adapterTrayShown.store(shown ? 1 : 0, std::memory_order_release);
}

int TrayIconShown(void)
{
    return trayShown.load(std::memory_order_acquire) || adapterTrayShown.load(std::memory_order_acquire);
}

void SetTrayHooks(const lvTrayHooks *hooks)
{
    // The struct is copied, and null clears all hooks. HandleItemCall tests each hook before
    // calling it, so some may be left null.
    tray.hooks = hooks ? *hooks : lvTrayHooks{};
}

int SetTrayMenu(const lvTrayMenu *menu)
{
    // Copied as text, since menuPath is overwritten below and the old path is still needed for the
    // comparison at the end.
    std::string before = tray.menu.objectPath ? tray.menuPath : kNoMenuPath;
    if (!menu || !menu->objectPath) {
        tray.menu = lvTrayMenu{};
        tray.menuPath[0] = 0;
    } else {
        // The item's own path is refused because ServeMessage tests it first, and the menu would
        // get no calls. A refused menu leaves the previous one in place.
        if (std::strlen(menu->objectPath) >= sizeof tray.menuPath ||
            !BusObjectPathValid(menu->objectPath) || !std::strcmp(menu->objectPath, kItemPath))
            return ERR_WRONGUSAGE;
        std::strcpy(tray.menuPath, menu->objectPath);
        tray.menu = *menu;
        // Points at the item's own copy, so the caller's string need not outlive this call.
        tray.menu.objectPath = tray.menuPath;
    }
    // Hosts know the menu only by its path, so new handlers under the same path take effect
    // silently.
    if (before != (tray.menu.objectPath ? tray.menuPath : kNoMenuPath)) AnnounceMenu();
    return 0;
}

void SetTrayItemNames(const char *title, const char *id)
{
    std::string t = BusText(title && *title ? title : "Lumivarra");
    // A missing id falls back to the title and then to the default: title "Clock" without an id
    // gives "Clock" for both.
    std::string i = BusText(id && *id ? id : title && *title ? title : "lumivarra");
    std::lock_guard<std::mutex> hold(trayNames.lock);
    // Only a real difference raises the flag. The host hears of it when ShowTrayIcon next updates
    // the icon.
    if (t != trayNames.title || i != trayNames.id) trayNames.changed = 1;
    trayNames.title = t;
    trayNames.id = i;
}

void *TrayBusConnection(void)
{
    // The connection stays owned by the item and is closed by DropItem, so the pointer must not be
    // kept beyond that.
    return tray.bus;
}

int TrayBusDescriptor(void)
{
    // The result is -1 while no item is shown. A descriptor is good only until DropItem closes the
    // connection, and a new item may have another.
    int fd = -1;
    if (tray.bus && !dbus_connection_get_unix_fd(tray.bus, &fd)) fd = -1;
    return fd;
}

void DispatchTrayBus(void)
{
    if (!tray.bus) return;
    // A timeout of 0 takes in what has already arrived and does not block the main loop.
    dbus_connection_read_write(tray.bus, 0);
    // One message is handled per call. A hook run from here may close the icon, so tray.bus is
    // tested again before each use.
    while (tray.bus && dbus_connection_dispatch(tray.bus) == DBUS_DISPATCH_DATA_REMAINS) {
    }
    // When the bus itself goes away, the item is dropped so that TrayIconShown stops reporting it.
    if (tray.bus && !dbus_connection_get_is_connected(tray.bus)) DropItem();
}

void CloseTrayIcon(void)
{
    // Works directly on the calling thread, without the request that ShowTrayIcon sends, and is no
    // error when nothing is shown.
    DropItem();
}

void ServeTrayBusMessage(void *message)
{
    // Handles a message as if it had come in through the filter. Replies still go out on the
    // item's connection, and the message is not released here.
    if (message) ServeMessage((DBusMessage *)message);
}

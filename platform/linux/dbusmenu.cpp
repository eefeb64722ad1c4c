// dbusmenu.cpp - the tray icon's menu: a menu model exported as com.canonical.dbusmenu
// at /MenuBar on the tray item's connection. Node ids are the model's numbers (from 1);
// id 0 is the root, whose children are the model's top-level nodes. A "clicked" event
// marks the node as a shown menu would (radio groups, toggles) and reports the choice.
// Depends on: libdbus-1, platform/lvplatform_tray.h, platform/lvplatform_menus.h.
// Limits: everything runs on the pumping thread (attaching goes there as a request).
#include "platform/lvplatform_menus.h"

#include "base/lverrors.h"
#include "platform/lvplatform.h"
#include "platform/linux/dbus_calls.h"
#include "platform/lvplatform_events.h"
#include "platform/lvplatform_tray.h"

#include <cstring>
#include <string>

namespace {

// Answers a tray host's calls for the menu and feeds its clicks back to the program. ServeAttach
// swaps the model in and hands HandleMenuCall to the tray; GetLayout and GetGroupProperties then
// read the model through AppendLayout and AppendProperties, and Event goes to Clicked. A popup
// opened by ShowTrayMenuAt ends in the same Clicked through TrayPopupDone. They share trayMenu,
// whose revision goes up when the model is replaced or a choice is taken, so that a host can tell
// an old layout from a new one.
const char kMenuPath[] = "/MenuBar";
const char kMenuInterface[] = "com.canonical.dbusmenu";

// The attached menu and who hears of its choices. The model is owned here from the attach on:
// ServeAttach frees it when the next one comes. chosen may be null, and user is handed to it
// untouched.
struct lvTrayMenuState {
    lvMenuModel *model;
    lvTrayMenuChoice chosen;
    void *user;
    uint32_t revision;
};
// Zeroed at start like other static storage, so before the first attach the model is null and the
// revision 0; code that reads the model has to allow for that.
lvTrayMenuState trayMenu;

void AppendVariantString(DBusMessageIter *it, const char *text)
{
    DBusMessageIter v;
    dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "s", &v);
    // libdbus takes the address of the value, for a string the address of the pointer to it. The
    // type given here must match the "s" the variant was opened with.
    dbus_message_iter_append_basic(&v, DBUS_TYPE_STRING, &text);
    dbus_message_iter_close_container(it, &v);
}

void AppendVariantInt(DBusMessageIter *it, int32_t value)
{
    DBusMessageIter v;
    dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "i", &v);
    dbus_message_iter_append_basic(&v, DBUS_TYPE_INT32, &value);
    dbus_message_iter_close_container(it, &v);
}

void AppendVariantBool(DBusMessageIter *it, bool value)
{
    DBusMessageIter v;
    // A D-Bus boolean is read through a pointer to a 32-bit dbus_bool_t; the address of a one-byte
    // bool would make libdbus read past it.
    dbus_bool_t b = value;
    dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "b", &v);
    dbus_message_iter_append_basic(&v, DBUS_TYPE_BOOLEAN, &b);
    dbus_message_iter_close_container(it, &v);
}

// dbusmenu labels take "_" as the mnemonic mark: a literal one is doubled, and the
// node's mnemonic gets one.
std::string MenuLabel(const char *label, int mnemonicAt)
{
    std::string text;
    for (const char *p = label; *p; p++) {
        // mnemonicAt is a byte offset into the label, and a negative one matches nothing.
        // "Save_as" with mnemonicAt 0 becomes "_Save__as". When the mnemonic falls on an
        // underscore itself, a single mark is added, so the host reads a literal "_" and no
        // mnemonic.
        if (*p == '_' || p - label == mnemonicAt) text += '_';
        text += *p;
    }
    return text;
}

// Whether a property is asked for: an empty list asks for all.
bool Wanted(const char *const *names, int count, const char *name)
{
    if (count == 0) return true;
    for (int i = 0; i < count; i++)
        if (!std::strcmp(names[i], name)) return true;
    return false;
}

// The a{sv} of one node (or of the root for null).
void AppendProperties(DBusMessageIter *it, const lvMenuNode *n, const char *const *names, int count)
{
    DBusMessageIter dict;
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sv}", &dict);
    // Writes one key and its variant unless the host left the key out of its list. append must add
    // exactly one variant to the entry, since a dict entry holds one key and one value. The entry
    // is closed before the next opens, as libdbus requires of nested containers.
    auto entry = [&](const char *key, auto append) {
        if (!Wanted(names, count, key)) return;
        DBusMessageIter e;
        dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
        dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
        append(&e);
        dbus_message_iter_close_container(&dict, &e);
    };
    // The root and nodes with children are announced as submenus even when AppendLayout leaves the
    // children out for depth, so the host knows there is more to ask for.
    if (!n || n->firstChild >= 0) {
        entry("children-display", [](DBusMessageIter *e) { AppendVariantString(e, "submenu"); });
    }
    // A node without a label is a separator. It has to be sorted out before MenuLabel, which reads
    // the label without a null check.
    if (n && !n->label) {
        entry("type", [](DBusMessageIter *e) { AppendVariantString(e, "separator"); });
    } else if (n) {
        std::string label = MenuLabel(n->label, n->mnemonicAt);
        entry("label", [&](DBusMessageIter *e) { AppendVariantString(e, label.c_str()); });
        entry("enabled", [&](DBusMessageIter *e) { AppendVariantBool(e, !(n->flags & LV_MENU_DISABLED)); });
        // Marks are sent for leaves alone: a node that opens a submenu gets no toggle-type even
        // with a flag set. With both flags set, radio wins.
        if (n->firstChild < 0 && (n->flags & (LV_MENU_RADIO | LV_MENU_TOGGLE))) {
            const char *kind = (n->flags & LV_MENU_RADIO) ? "radio" : "checkmark";
            entry("toggle-type", [&](DBusMessageIter *e) { AppendVariantString(e, kind); });
            entry("toggle-state",
                  [&](DBusMessageIter *e) { AppendVariantInt(e, (n->flags & LV_MENU_SELECTED) ? 1 : 0); });
        }
        // An accelerator of 0 means none. Otherwise it is a code point, turned into text because
        // the shortcut is sent as strings; the zeroed buffer ends the text after its four bytes at
        // most.
        if (n->accelerator) {
            char key[8] = {0};
            uint32_t c = (uint32_t)n->accelerator;
            if (c < 0x80) {
                key[0] = (char)c;
            } else {
                // Code points beyond ASCII as UTF-8.
                int length = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
                // Fills the trailing bytes from the last to the first, six bits each, and leaves
                // the top bits in c for the lead byte. For U+20AC the length is 3: key[2] = 0xAC,
                // key[1] = 0x82, and c ends as 2.
                for (int i = length - 1; i > 0; i--, c >>= 6) key[i] = (char)(0x80 | (c & 0x3F));
                // Shifting 0xF00 by the length gives the lead byte's mark once cut to a char: 0xC0
                // for 2, 0xE0 for 3, 0xF0 for 4. U+20AC thus starts with 0xE0 | 2 = 0xE2.
                key[0] = (char)((0xF00 >> length) | c);
            }
            // The value is a list of key presses, each a list of modifier names ending in the key.
            // One press is sent, with Control as its modifier: an accelerator "s" goes out as
            // [["Control", "s"]].
            entry("shortcut", [&](DBusMessageIter *e) {
                DBusMessageIter v, outer, inner;
                dbus_message_iter_open_container(e, DBUS_TYPE_VARIANT, "aas", &v);
                dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "as", &outer);
                dbus_message_iter_open_container(&outer, DBUS_TYPE_ARRAY, "s", &inner);
                const char *control = "Control", *k = key;
                dbus_message_iter_append_basic(&inner, DBUS_TYPE_STRING, &control);
                dbus_message_iter_append_basic(&inner, DBUS_TYPE_STRING, &k);
                dbus_message_iter_close_container(&outer, &inner);
                dbus_message_iter_close_container(&v, &outer);
                dbus_message_iter_close_container(e, &v);
            });
        }
    }
    dbus_message_iter_close_container(it, &dict);
}

// The first child of a node id (0: the top level), -1 for none or an unknown id.
int FirstChildOf(const lvMenuModel *m, int id)
{
    // The result is an index into the model's nodes, not a node number. A null model gives -1, so
    // the layout of a menu not yet attached is a root without children.
    if (!m) return -1;
    if (id == 0) return m->first;
    const lvMenuNode *n = FindMenuNode(const_cast<lvMenuModel *>(m), id);
    return n ? n->firstChild : -1;
}

// (ia{sv}av): the node, its properties, and its children to depth (-1: all).
void AppendLayout(DBusMessageIter *it, const lvMenuModel *m, int id, int depth, const char *const *names, int count)
{
    DBusMessageIter s, children;
    dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &s);
    int32_t wire = id;
    dbus_message_iter_append_basic(&s, DBUS_TYPE_INT32, &wire);
    // Id 0 keeps n null, which is how AppendProperties recognises the root. Other ids are expected
    // to exist: HandleMenuCall checks the parent first, and the recursion passes numbers read from
    // the model.
    const lvMenuNode *n = id ? FindMenuNode(const_cast<lvMenuModel *>(m), id) : nullptr;
    AppendProperties(&s, n, names, count);
    // The array is opened and closed even when depth stops the descent, because the struct's
    // signature needs its "av" member, empty or not.
    dbus_message_iter_open_container(&s, DBUS_TYPE_ARRAY, "v", &children);
    if (depth != 0) {
        for (int c = FirstChildOf(m, id); c >= 0; c = m->nodes[c].next) {
            DBusMessageIter v;
            dbus_message_iter_open_container(&children, DBUS_TYPE_VARIANT, "(ia{sv}av)", &v);
            // A negative depth is passed on as -1 and so never runs out; a positive one loses a
            // level. GetLayout of 0 with depth 1 gives the root and the top-level nodes, whose own
            // child lists are empty. The loop walks indices, but the call needs the node's number.
            AppendLayout(&v, m, m->nodes[c].number, depth < 0 ? -1 : depth - 1, names, count);
            dbus_message_iter_close_container(&children, &v);
        }
    }
    dbus_message_iter_close_container(&s, &children);
    dbus_message_iter_close_container(it, &s);
}

// Reads an "as" argument into a bounded list of borrowed texts.
int ReadNames(DBusMessageIter *it, const char **names, int max)
{
    // A missing or differently typed argument counts as an empty list, which Wanted takes as a
    // request for all properties. Names past max are not read. The texts belong to the message, so
    // they must not be used once it is released.
    int count = 0;
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_ARRAY) return 0;
    DBusMessageIter a;
    dbus_message_iter_recurse(it, &a);
    while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRING && count < max) {
        dbus_message_iter_get_basic(&a, &names[count++]);
        dbus_message_iter_next(&a);
    }
    return count;
}

// Without a connection (a call served while no item is shown) the answer is dropped.
void Send(DBusConnection *bus, DBusMessage *reply)
{
    // Takes over the caller's reference in either case; a queued message is kept alive by
    // libdbus's own. Null is let through so that a failed dbus_message_new_error can be passed
    // straight in.
    if (!reply) return;
    if (bus) dbus_connection_send(bus, reply, nullptr);
    dbus_message_unref(reply);
}

// Tells the host to fetch the layout again. Parent 0 names the root, so the whole tree counts as
// changed, whichever node was marked.
void SignalLayoutUpdated(void)
{
    DBusConnection *bus = (DBusConnection *)TrayBusConnection();
    if (!bus) return;
    DBusMessage *signal = dbus_message_new_signal(kMenuPath, kMenuInterface, "LayoutUpdated");
    if (!signal) return;
    uint32_t revision = trayMenu.revision;
    int32_t parent = 0;
    dbus_message_append_args(signal, DBUS_TYPE_UINT32, &revision, DBUS_TYPE_INT32, &parent, DBUS_TYPE_INVALID);
    Send(bus, signal);
}

// A click on a node: marked as a shown menu marks it, then reported.
void Clicked(int id)
{
    int selected = ChooseMenuNode(trayMenu.model, id);
    // A negative answer means the node was not chosen: nothing was marked, so there is no new
    // revision and no report.
    if (selected < 0) return;
    // Raised before the signal so that both agree: at revision 4 a click makes it 5, the signal
    // carries 5, and the GetLayout that follows answers 5.
    trayMenu.revision++;
    SignalLayoutUpdated();
    const lvMenuNode *n = FindMenuNode(trayMenu.model, id);
    if (trayMenu.chosen) trayMenu.chosen(trayMenu.user, id, n->idText, selected);
}

// Serves one method call and returns 1 when it was taken, 0 when it is not this menu's to answer.
// It returns 1 also when no reply could be allocated, since the call was still recognised.
int HandleMenuCall(void *connection, void *message, void *)
{
    DBusConnection *bus = (DBusConnection *)connection;
    DBusMessage *m = (DBusMessage *)message;
    const lvMenuModel *model = trayMenu.model;
    const char *member = dbus_message_get_member(m);
    const char *iface = dbus_message_get_interface(m);
    if (!member) return 0;
    DBusMessageIter args;
    dbus_message_iter_init(m, &args);
    if (iface && !std::strcmp(iface, DBUS_INTERFACE_INTROSPECTABLE)) {
        static const char kXml[] =
            "<node><interface name=\"com.canonical.dbusmenu\">"
            "<method name=\"GetLayout\"><arg type=\"i\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/>"
            "<arg type=\"as\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/>"
            "<arg type=\"(ia{sv}av)\" direction=\"out\"/></method>"
            "<method name=\"GetGroupProperties\"><arg type=\"ai\" direction=\"in\"/>"
            "<arg type=\"as\" direction=\"in\"/><arg type=\"a(ia{sv})\" direction=\"out\"/></method>"
            "<method name=\"Event\"><arg type=\"i\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"v\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/></method>"
            "<method name=\"EventGroup\"><arg type=\"a(isvu)\" direction=\"in\"/>"
            "<arg type=\"ai\" direction=\"out\"/></method>"
            "<method name=\"AboutToShow\"><arg type=\"i\" direction=\"in\"/>"
            "<arg type=\"b\" direction=\"out\"/></method>"
            "<method name=\"AboutToShowGroup\"><arg type=\"ai\" direction=\"in\"/>"
            "<arg type=\"ai\" direction=\"out\"/><arg type=\"ai\" direction=\"out\"/></method>"
            "<signal name=\"LayoutUpdated\"><arg type=\"u\"/><arg type=\"i\"/></signal>"
            "<property name=\"Version\" type=\"u\" access=\"read\"/>"
            "<property name=\"TextDirection\" type=\"s\" access=\"read\"/>"
            "<property name=\"Status\" type=\"s\" access=\"read\"/>"
            "</interface></node>";
        const char *xml = kXml;
        DBusMessage *reply = dbus_message_new_method_return(m);
        if (reply) dbus_message_append_args(reply, DBUS_TYPE_STRING, &xml, DBUS_TYPE_INVALID);
        Send(bus, reply);
        return 1;
    }
    if (iface && !std::strcmp(iface, DBUS_INTERFACE_PROPERTIES)) {
        // Get and GetAll of the menu's own properties. A property it does not have, and any
        // Set (all are read-only), is an error as other peers of the protocol answer it: a
        // value made up for it would be taken by the host as the property's.
        const char *asked = nullptr, *name = nullptr;
        // GetAll carries a single string, so this read fails there and leaves name null. That is
        // harmless because the check below lets GetAll pass without a name. For Set the variant
        // after the two strings is left unread.
        dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &asked, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
        auto known = [](const char *key) {
            return key && (!std::strcmp(key, "Version") || !std::strcmp(key, "TextDirection") ||
                           !std::strcmp(key, "Status"));
        };
        // Lets through GetAll and a Get of a known property. Get of "Foo" answers UnknownProperty,
        // Set of "Version" PropertyReadOnly, and another member UnknownMethod.
        if (std::strcmp(member, "GetAll") && (std::strcmp(member, "Get") || !known(name))) {
            const char *error = !std::strcmp(member, "Set") && known(name) ? "org.freedesktop.DBus.Error.PropertyReadOnly"
                                : !std::strcmp(member, "Get") || !std::strcmp(member, "Set")
                                    ? "org.freedesktop.DBus.Error.UnknownProperty"
                                    : DBUS_ERROR_UNKNOWN_METHOD;
            Send(bus, dbus_message_new_error(m, error, name ? name : member));
            return 1;
        }
        DBusMessage *reply = dbus_message_new_method_return(m);
        if (!reply) return 1;
        DBusMessageIter it, dict;
        dbus_message_iter_init_append(reply, &it);
        auto value = [&](DBusMessageIter *at, const char *key) {
            if (!std::strcmp(key, "Version")) {
                DBusMessageIter v;
                uint32_t version = 3;
                dbus_message_iter_open_container(at, DBUS_TYPE_VARIANT, "u", &v);
                dbus_message_iter_append_basic(&v, DBUS_TYPE_UINT32, &version);
                dbus_message_iter_close_container(at, &v);
            } else if (!std::strcmp(key, "TextDirection")) {
                AppendVariantString(at, "ltr");
            } else {  // Status
                AppendVariantString(at, "normal");
            }
        };
        if (!std::strcmp(member, "Get")) {
            value(&it, name);
        } else {
            dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
            for (const char *key : {"Version", "TextDirection", "Status"}) {
                DBusMessageIter e;
                dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
                dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
                value(&e, key);
                dbus_message_iter_close_container(&dict, &e);
            }
            dbus_message_iter_close_container(&it, &dict);
        }
        Send(bus, reply);
        return 1;
    }
    // D-Bus lets a method call leave out its interface; such a call is matched by its member
    // alone. One that names a different interface is declined.
    if (iface && std::strcmp(iface, kMenuInterface)) return 0;
    const char *names[32];
    if (!std::strcmp(member, "GetLayout")) {
        // The defaults stand when an argument is missing or of another type: the whole tree from
        // the root.
        int32_t parent = 0, depth = -1;
        if (dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_INT32) dbus_message_iter_get_basic(&args, &parent);
        dbus_message_iter_next(&args);
        if (dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_INT32) dbus_message_iter_get_basic(&args, &depth);
        dbus_message_iter_next(&args);
        int count = ReadNames(&args, names, 32);
        // An unknown parent is refused before the reply is begun, as AppendLayout would otherwise
        // describe it with the root's properties.
        if (parent != 0 && !FindMenuNode(const_cast<lvMenuModel *>(model), parent)) {
            Send(bus, dbus_message_new_error(m, DBUS_ERROR_INVALID_ARGS, "Unknown menu item"));
            return 1;
        }
        DBusMessage *reply = dbus_message_new_method_return(m);
        if (!reply) return 1;
        DBusMessageIter it;
        dbus_message_iter_init_append(reply, &it);
        uint32_t revision = trayMenu.revision;
        dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &revision);
        AppendLayout(&it, model, parent, depth, names, count);
        Send(bus, reply);
        return 1;
    }
    if (!std::strcmp(member, "GetGroupProperties")) {
        DBusMessage *reply = dbus_message_new_method_return(m);
        if (!reply) return 1;
        DBusMessageIter ids, it, list;
        std::basic_string<int32_t> asked;
        if (dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_ARRAY) {
            // The ids are copied out first because the property names come after them in the
            // message, and both are needed to write the first node.
            dbus_message_iter_recurse(&args, &ids);
            while (dbus_message_iter_get_arg_type(&ids) == DBUS_TYPE_INT32) {
                int32_t id = 0;
                dbus_message_iter_get_basic(&ids, &id);
                asked.push_back(id);
                dbus_message_iter_next(&ids);
            }
        }
        dbus_message_iter_next(&args);
        int count = ReadNames(&args, names, 32);
        dbus_message_iter_init_append(reply, &it);
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "(ia{sv})", &list);
        // Each node is answered once, so the reply stays as small as the menu however
        // many times the host names an id.
        std::string answered(model ? (size_t)model->count + 1 : 1, '\0');
        for (int32_t id : asked) {
            const lvMenuNode *n = id ? FindMenuNode(const_cast<lvMenuModel *>(model), id) : nullptr;
            // Ids the menu no longer has are left out of the list instead of failing the whole
            // call.
            if (id && !n) continue;
            // Slot 0 is the root and a node's slot is its index plus one. With 5 nodes there are 6
            // slots, and the node at index 2 uses slot 3.
            size_t slot = n ? (size_t)(n - model->nodes) + 1 : 0;
            if (answered[slot]) continue;
            answered[slot] = 1;
            DBusMessageIter s;
            dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &s);
            dbus_message_iter_append_basic(&s, DBUS_TYPE_INT32, &id);
            AppendProperties(&s, n, names, count);
            dbus_message_iter_close_container(&list, &s);
        }
        dbus_message_iter_close_container(&it, &list);
        Send(bus, reply);
        return 1;
    }
    if (!std::strcmp(member, "Event") || !std::strcmp(member, "EventGroup")) {
        // Event(i id, s event, v data, u time); EventGroup(a(isvu)) answers the unknown ids.
        bool group = !std::strcmp(member, "EventGroup");
        std::basic_string<int32_t> unknown;
        // Handles one event from an iterator at its id, which is the same for a plain call's
        // arguments and for a struct in a group. Events other than "clicked" on a known node are
        // accepted without effect.
        auto one = [&](DBusMessageIter *at) {
            int32_t id = 0;
            const char *event = "";
            if (dbus_message_iter_get_arg_type(at) == DBUS_TYPE_INT32) dbus_message_iter_get_basic(at, &id);
            dbus_message_iter_next(at);
            if (dbus_message_iter_get_arg_type(at) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(at, &event);
            // The click is carried out here, so the chosen callback runs before the reply is sent,
            // and a slow one keeps the host waiting.
            if (!FindMenuNode(const_cast<lvMenuModel *>(model), id)) unknown.push_back(id);
            else if (!std::strcmp(event, "clicked")) Clicked(id);
        };
        if (group) {
            DBusMessageIter a, s;
            if (dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_ARRAY) {
                dbus_message_iter_recurse(&args, &a);
                while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRUCT) {
                    dbus_message_iter_recurse(&a, &s);
                    one(&s);
                    dbus_message_iter_next(&a);
                }
            }
        } else {
            one(&args);
        }
        DBusMessage *reply = dbus_message_new_method_return(m);
        if (!reply) return 1;
        // A group of clicks on 3 and 99, in a menu without a node 99, clicks 3 and answers [99]. A
        // plain Event gets an empty reply, as its signature has no result.
        if (group) {
            DBusMessageIter it, list;
            dbus_message_iter_init_append(reply, &it);
            dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "i", &list);
            for (int32_t id : unknown) dbus_message_iter_append_basic(&list, DBUS_TYPE_INT32, &id);
            dbus_message_iter_close_container(&it, &list);
        }
        Send(bus, reply);
        return 1;
    }
    if (!std::strcmp(member, "AboutToShow")) {
        // The layout never changes on its own before it is shown.
        dbus_bool_t update = FALSE;
        DBusMessage *reply = dbus_message_new_method_return(m);
        if (reply) dbus_message_append_args(reply, DBUS_TYPE_BOOLEAN, &update, DBUS_TYPE_INVALID);
        Send(bus, reply);
        return 1;
    }
    if (!std::strcmp(member, "AboutToShowGroup")) {
        DBusMessage *reply = dbus_message_new_method_return(m);
        if (!reply) return 1;
        DBusMessageIter it, a, b;
        dbus_message_iter_init_append(reply, &it);
        // Both lists are empty but must still be written, because the reply's signature promises
        // two "ai" results.
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "i", &a);
        dbus_message_iter_close_container(&it, &a);
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "i", &b);
        dbus_message_iter_close_container(&it, &b);
        Send(bus, reply);
        return 1;
    }
    return 0;
}

// The host's ContextMenu: the menu drawn as a popup at that place; its choice is taken
// as a click.
void TrayPopupDone(void *, int number)
{
    // A negative number means the popup ended without a choice.
    if (number >= 0) Clicked(number);
}
void ShowTrayMenuAt(int x, int y, void *)
{
    if (trayMenu.model) OpenScreenPopupMenu(trayMenu.model, x, y, TrayPopupDone, nullptr);
}

// Runs on the main thread for AttachTrayMenuModel, whose argument order it must match: model,
// chosen, user. It takes the model over even when SetTrayMenu reports an error.
int32_t ServeAttach(const uintptr_t argument[4])
{
    // Open popups were given the old model's pointer, so they are closed before it is freed. The
    // new model must be a different one, since the old is gone before the new is stored.
    CloseMenusShowing(trayMenu.model);
    FreeMenuModel(trayMenu.model);
    trayMenu.model = (lvMenuModel *)argument[0];
    trayMenu.chosen = (lvTrayMenuChoice)argument[1];
    trayMenu.user = (void *)argument[2];
    trayMenu.revision++;
    // A null model takes the menu off the tray item; there is no layout left to announce.
    if (!trayMenu.model) return SetTrayMenu(nullptr);
    lvTrayMenu menu = {kMenuPath, HandleMenuCall, nullptr, ShowTrayMenuAt};
    // The state is complete before the tray learns of the handler, so a call that reaches
    // HandleMenuCall from then on sees the new model and revision.
    int err = SetTrayMenu(&menu);
    SignalLayoutUpdated();
    return err;
}

}  // namespace

// Callable from other threads, as the swap itself goes to the main thread. The handler is
// registered first, since the request has nobody to serve it otherwise. The caller gives the model
// up and must not free it afterwards; null detaches the menu.
int AttachTrayMenuModel(lvMenuModel *model, lvTrayMenuChoice chosen, void *user)
{
    SetMainThreadRequestHandler(LV_REQUEST_TRAYMENU, ServeAttach);
    return CallOnMainThread(LV_REQUEST_TRAYMENU, (uintptr_t)model, (uintptr_t)chosen, (uintptr_t)user, 0);
}

// Method calls to the tray item and its menu, built from the input: a path, an interface
// and a member of theirs (or junk), then up to eight arguments of any type with values that
// favour the edges (0, -1, INT_MIN, INT_MAX, the menu's own ids). They are served as if
// they came in on the item's connection; no bus is involved, the answers are dropped.
// After each call every radio group of the menu still has exactly one selected item.
#include "platform/lvplatform.h"
#include "platform/lvplatform_menus.h"
#include "platform/lvplatform_tray.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <dbus/dbus.h>
#include <string>

// Turns the input into one D-Bus message, hands it to ServeTrayBusMessage and then checks the
// menu. Input is the one cursor that the header, the flags and the arguments are drawn from in
// order, so equal bytes build equal messages. The menu model is built and attached once and lives
// as long as the process, so what one message changes in it is still there for the next. Chosen is
// the tray's callback and checks each reported choice against that same model.
#define CHECK(condition) \
    do {                  \
        if (!(condition)) __builtin_trap(); \
    } while (0)

namespace {

// Reading past the end gives zeros instead of failing, so the message builders need no length
// checks and a truncated input still completes the argument it was in.
struct Input {
    const uint8_t *data;
    size_t size, at;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    bool More() const { return at < size; }
    // Bytes below 0xC0 pick from the twelve edge values, so 8 gives INT_MIN. Higher ones take the
    // next four bytes, highest first: C0 00 00 01 00 gives 256.
    int32_t Int()
    {
        static const int32_t picks[] = {0, -1, 1, 2, 5, 6, 7, 8, INT_MIN, INT_MAX, INT_MIN + 1, -2};
        uint8_t b = Byte();
        if (b < 0xC0) return picks[b % (sizeof picks / sizeof picks[0])];
        // Unsigned, so that shifting into the top bit is well defined.
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v = v << 8 | Byte();
        return (int32_t)v;
    }
    // Bytes below 0xE0 pick one of the fifteen words, so 3 and 18 both give the empty text. The
    // rest spell a text of up to 23 raw bytes.
    std::string Text()
    {
        static const char *const words[] = {"clicked", "hovered", "opened", "", "label", "enabled", "toggle-state",
                                            "children-display", "Version", "Status", "TextDirection",
                                            "org.kde.StatusNotifierItem", "com.canonical.dbusmenu", "Menu", "Title"};
        uint8_t b = Byte();
        if (b < 0xE0) return words[b % (sizeof words / sizeof words[0])];
        std::string s;
        for (int n = Byte() % 24; n > 0 && More(); n--) s += (char)Byte();
        // D-Bus strings must be UTF-8. The check stops at a zero byte within s, and so do the
        // callers, which pass on c_str().
        return dbus_validate_utf8(s.c_str(), nullptr) ? s : std::string("x");
    }
};

// Appends at most one argument, its type picked by a byte modulo 9. Containers are closed before
// their parent iterator is used again, as libdbus requires.
void AppendArgument(DBusMessageIter *it, Input &in, int depth)
{
    switch (in.Byte() % 9) {
    case 0: {
        int32_t v = in.Int();
        dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &v);
        break;
    }
    case 1: {
        std::string s = in.Text();
        // For a string libdbus wants the address of the char pointer. It copies the text, so s may
        // go out of scope afterwards.
        const char *p = s.c_str();
        dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p);
        break;
    }
    case 2: {
        DBusMessageIter a;
        // The element type is named up front because the array may be empty: the count runs from 0
        // to 39.
        dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "i", &a);
        for (int n = in.Byte() % 40; n > 0; n--) {
            int32_t v = in.Int();
            dbus_message_iter_append_basic(&a, DBUS_TYPE_INT32, &v);
        }
        dbus_message_iter_close_container(it, &a);
        break;
    }
    case 3: {
        DBusMessageIter a;
        dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "s", &a);
        for (int n = in.Byte() % 40; n > 0; n--) {
            std::string s = in.Text();
            const char *p = s.c_str();
            dbus_message_iter_append_basic(&a, DBUS_TYPE_STRING, &p);
        }
        dbus_message_iter_close_container(it, &a);
        break;
    }
    case 4: {
        DBusMessageIter v;
        int32_t value = in.Int();
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "i", &v);
        dbus_message_iter_append_basic(&v, DBUS_TYPE_INT32, &value);
        dbus_message_iter_close_container(it, &v);
        break;
    }
    case 5: {
        // Negative picks wrap to large values here: -1 is sent as 4294967295.
        uint32_t v = (uint32_t)in.Int();
        dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &v);
        break;
    }
    case 6: {
        // a(isvu): EventGroup's events.
        DBusMessageIter a, s, v;
        dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "(isvu)", &a);
        for (int n = in.Byte() % 20; n > 0; n--) {
            // A struct takes no signature when opened; its type comes from what is appended. The
            // four fields must therefore follow the order i, s, v, u that the array has declared.
            dbus_message_iter_open_container(&a, DBUS_TYPE_STRUCT, nullptr, &s);
            int32_t id = in.Int();
            std::string event = in.Text();
            const char *p = event.c_str();
            int32_t data = 0;
            uint32_t time = 0;
            dbus_message_iter_append_basic(&s, DBUS_TYPE_INT32, &id);
            dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &p);
            dbus_message_iter_open_container(&s, DBUS_TYPE_VARIANT, "i", &v);
            dbus_message_iter_append_basic(&v, DBUS_TYPE_INT32, &data);
            dbus_message_iter_close_container(&s, &v);
            dbus_message_iter_append_basic(&s, DBUS_TYPE_UINT32, &time);
            dbus_message_iter_close_container(&a, &s);
        }
        dbus_message_iter_close_container(it, &a);
        break;
    }
    case 7: {
        // Masked to one bit because a D-Bus boolean may only be 0 or 1.
        dbus_bool_t b = in.Byte() & 1;
        dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &b);
        break;
    }
    default:
        // Bounds the recursion: a struct at depth 0 may hold structs at depth 1, but at depth 2
        // this case appends nothing.
        if (depth < 2) {
            // A struct of two arguments, nested.
            DBusMessageIter s;
            dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &s);
            AppendArgument(&s, in, depth + 1);
            AppendArgument(&s, in, depth + 1);
            dbus_message_iter_close_container(it, &s);
        }
        break;
    }
}

// Small, Large, Huge (radio), a separator, Grid (toggle), More { A, B (radio), Off
// (disabled) }, Quit: numbered from 1.
lvMenuModel *MakeModel(void)
{
    lvMenuModelBuilder *b = nullptr;
    if (BeginMenuModel(&b, 10, 1)) return nullptr;
    const lvMenuNodeSource top[] = {{"Small", "small", nullptr, LV_MENU_RADIO},
                                    {"Large", "large", nullptr, LV_MENU_RADIO | LV_MENU_SELECTED},
                                    {"Huge_", "huge", "+", LV_MENU_RADIO},
                                    {nullptr, nullptr, nullptr, 0},
                                    {"Grid", "grid", "g", LV_MENU_TOGGLE}};
    const lvMenuNodeSource more = {"More", nullptr, nullptr, 0};
    // Neither A nor B is marked selected, yet CheckRadioGroups expects one of them to be after the
    // first message.
    const lvMenuNodeSource inner[] = {{"A", "a", nullptr, LV_MENU_RADIO},
                                      {"B", "b", nullptr, LV_MENU_RADIO},
                                      {"Off", "off", nullptr, LV_MENU_DISABLED}};
    const lvMenuNodeSource quit = {"Quit", "quit", "\xD0\xB9", 0};
    int err = 0;
    // The first error sticks: later nodes are skipped and FinishMenuModel receives the code.
    for (const lvMenuNodeSource &n : top)
        if (!err) err = AddMenuNode(b, &n, 0);
    // The 1 opens a submenu, so the inner nodes land under More until EndMenuSubmenu closes it.
    if (!err) err = AddMenuNode(b, &more, 1);
    for (const lvMenuNodeSource &n : inner)
        if (!err) err = AddMenuNode(b, &n, 0);
    EndMenuSubmenu(b);
    if (!err) err = AddMenuNode(b, &quit, 0);
    return FinishMenuModel(b, err);
}

lvMenuModel *model;
unsigned choices;

// Whatever id a message carries, a choice may be reported only for a node the model has, with a
// state of 0 or 1.
void Chosen(void *, int number, const char *, int selected)
{
    CHECK(FindMenuNode(model, number) != nullptr);
    CHECK(selected == 0 || selected == 1);
    choices++;
}

// Every radio group has exactly one selected member.
void CheckRadioGroups(void)
{
    for (int i = 0; i < model->count; i++) {
        const lvMenuNode &n = model->nodes[i];
        // Nodes outside a group have a negative radioFirst. A group is counted once, at its first
        // member: Small, Large and Huge_ are numbers 1 to 3, so the count runs at 1.
        if (n.radioFirst < 0 || n.number != n.radioFirst) continue;
        int selected = 0;
        for (int k = n.radioFirst; k <= n.radioLast; k++) {
            // The group's bounds are node numbers, not indexes into nodes, hence the lookup.
            const lvMenuNode *m = FindMenuNode(model, k);
            CHECK(m != nullptr);
            selected += (m->flags & LV_MENU_SELECTED) != 0;
        }
        CHECK(selected == 1);
    }
}

const char *const kPaths[] = {"/StatusNotifierItem", "/MenuBar", "/MenuBar/1", "/"};
// The null entry builds a call without an interface, which D-Bus allows for method calls; the
// receiver then has just the path and member to go by.
const char *const kInterfaces[] = {nullptr, "org.kde.StatusNotifierItem", "com.canonical.dbusmenu",
                                   "org.freedesktop.DBus.Properties", "org.freedesktop.DBus.Introspectable",
                                   "org.example.Other"};
const char *const kMembers[] = {"GetLayout", "GetGroupProperties", "Event", "EventGroup", "AboutToShow",
                                "AboutToShowGroup", "Get", "GetAll", "Set", "Activate", "SecondaryActivate",
                                "ContextMenu", "Scroll", "Introspect", "Other"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        // A failed start leaves ready unset, so the next input tries again.
        if (InitPlatform() != 0) return 0;
        model = MakeModel();
        CHECK(model != nullptr);
        // The tray keeps the model; this target reads it between calls.
        CHECK(AttachTrayMenuModel(model, Chosen, nullptr) == 0);
        ready = true;
    }
    if (size > 4096) return 0;
    Input in = {data, size, 0};
    // 0xFF is taken for the signal, but no path is lost by it: "/" is still reached by 3, 7 and so
    // on.
    uint8_t kind = in.Byte();
    DBusMessage *m = nullptr;
    if (kind == 0xFF) {
        // The watcher's name changing hands: the item registers again.
        m = dbus_message_new_signal("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged");
    } else {
        // Read in a statement of its own because C++ does not fix the order in which call
        // arguments are evaluated; two reads inside the call could swap interface and member
        // between compilers.
        const char *iface = kInterfaces[in.Byte() % (sizeof kInterfaces / sizeof kInterfaces[0])];
        m = dbus_message_new_method_call("org.example.Host", kPaths[kind % (sizeof kPaths / sizeof kPaths[0])], iface,
                                         kMembers[in.Byte() % (sizeof kMembers / sizeof kMembers[0])]);
    }
    if (!m) return 0;
    dbus_message_set_serial(m, 1);  // as a connection sends it: answers refer to it
    if (in.Byte() & 1) dbus_message_set_no_reply(m, TRUE);
    DBusMessageIter it;
    dbus_message_iter_init_append(m, &it);
    // Each argument uses at least its type byte. When the input runs out the message simply has
    // fewer arguments.
    for (int n = 0; n < 8 && in.More(); n++) AppendArgument(&it, in, 0);
    ServeTrayBusMessage(m);
    dbus_message_unref(m);
    // The model carries over between inputs, so a trap here can depend on selections made by
    // earlier messages.
    CheckRadioGroups();
    return 0;
}

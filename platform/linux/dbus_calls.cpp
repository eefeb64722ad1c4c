// dbus_calls.cpp - libdbus's function table, bound at the first call (see dbus_calls.h).
//
// Depends on: platform/lvplatform_syslib.h, libdbus's headers.
#define LV_DBUS_NO_CALL_MACROS
#include "platform/linux/dbus_calls.h"

#include <iterator>

lvDbusFunctions dbusFunctions;

namespace {
#define LV_DBUS_ENTRY(f) {#f, reinterpret_cast<void **>(&dbusFunctions.f)},
const lvSysFunction dbusEntries[] = {LV_DBUS_FUNCTIONS(LV_DBUS_ENTRY)};
#undef LV_DBUS_ENTRY
}  // namespace

lvSysLibrary dbusLibrary = {"libdbus-1.so.3", "the tray item and desktop menus", dbusEntries, std::size(dbusEntries),
                            {0}, {}, {}};

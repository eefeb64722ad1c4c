// DISPLAY as the user's environment gives it, read for the address of the X server that
// start-up asks before SDL does: any text is taken or refused, and what is taken names a
// display number the TCP port can hold and, for a path or a host, a non-empty one.
#include "platform/linux/window_sdl_native.h"

#include <cstdint>
#include <string>

// Checks that stay on in release fuzz builds.
#define CHECK(condition) \
    do {                  \
        if (!(condition)) __builtin_trap(); \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096) return 0;
    std::string display((const char *)data, size);
    lvXDisplayAddress address;
    if (!ParseXDisplay(display.c_str(), &address)) return 0;
    CHECK(address.number >= 0 && 6000 + address.number <= 65535);
    if (address.kind != lvXDisplayAddress::kLocal) CHECK(!address.host.empty());
    if (address.kind == lvXDisplayAddress::kPath) CHECK(address.host[0] == '/');
    return 0;
}

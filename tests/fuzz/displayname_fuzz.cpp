// A DISPLAY text as the runtime reads it to find the local display server's socket: any
// bytes. A number is found only for a text that names it whole, and is a display number.
#include "ui/dialog_helper.h"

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
    std::string text((const char *)data, size);  // cut at a NUL as the environment would
    int number = LocalDisplayNumber(text.c_str());
    CHECK(number >= -1 && number <= 65535);
    if (number >= 0) {
        std::string name(text.c_str());
        size_t colon = name.rfind(':');
        CHECK(colon != std::string::npos);
        CHECK(std::stol(name.substr(colon + 1)) == number);
    }
    return 0;
}

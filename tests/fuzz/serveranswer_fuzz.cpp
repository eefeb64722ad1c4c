// What a display or sound server sends back to the start's first question, read by the
// answer it is taken for (the first byte picks X, a Wayland sync, a Wayland registry or
// PulseAudio): whatever the bytes, the reader asks for no more than the answer still has,
// takes the same bytes to the same end whether they come at once or a byte at a time, and
// never asks for more than the protocol's longest first answer.
#include "platform/linux/server_probe.h"

#include <cstdint>
#include <memory>

// Checks that stay on in release fuzz builds.
#define CHECK(condition) \
    do {                  \
        if (!(condition)) __builtin_trap(); \
    } while (0)

namespace {

std::unique_ptr<lvAnswer> Make(uint8_t kind)
{
    return kind % 4 == 3 ? NewSoundAnswer() : NewDisplayAnswer(kind % 4);
}

// Feeds data as the probe does (never past Need()), in pieces of at most `piece` bytes:
// how many bytes the answer took.
size_t Feed(lvAnswer *answer, const uint8_t *data, size_t size, size_t piece)
{
    size_t used = 0;
    while (used < size) {
        size_t need = answer->Need();
        if (need == 0) break;
        CHECK(need <= ((size_t)1 << 32) + 20);  // a 32-bit length and its head at most
        size_t n = need < piece ? need : piece;
        if (n > size - used) n = size - used;
        answer->Feed(data + used, n);
        used += n;
    }
    return used;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1 << 16) return 0;
    std::unique_ptr<lvAnswer> whole = Make(data[0]), bytes = Make(data[0]);
    size_t a = Feed(whole.get(), data + 1, size - 1, 4096);
    size_t b = Feed(bytes.get(), data + 1, size - 1, 1);
    CHECK(a == b);
    CHECK(whole->Need() == bytes->Need());
    CHECK(whole->Garbled() == bytes->Garbled());
    return 0;
}

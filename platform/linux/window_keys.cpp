// window_keys.cpp - the character a key types with Shift, for menu accelerators. SDL's key
// code is the key's unshifted character; a hotkey such as "+" or "?" is typed with Shift
// on most layouts, so the accelerator matches the shifted character, read from the X
// server's keyboard map (the layout the user has), or from the US layout without one.
// Depends on: SDL2 (key codes), libX11 through the handle the windows opened.
// Limits: pumping thread (the X connection's).
#include "platform/linux/window_sdl.h"

#include <dlfcn.h>

namespace {

// The US layout's shifted characters of the keys that are no letters.
const char kUnshifted[] = "`1234567890-=[]\\;',./";
const char kShifted[] = "~!@#$%^&*()_+{}|:\"<>?";

uint32_t KeypadCharacter(SDL_Keycode sym)
{
    switch (sym) {
    case SDLK_KP_PLUS: return '+';
    case SDLK_KP_MINUS: return '-';
    case SDLK_KP_MULTIPLY: return '*';
    case SDLK_KP_DIVIDE: return '/';
    case SDLK_KP_PERIOD: return '.';
    case SDLK_KP_COMMA: return ',';
    case SDLK_KP_EQUALS: return '=';
    case SDLK_KP_0: return '0';
    default: return sym >= SDLK_KP_1 && sym <= SDLK_KP_9 ? (uint32_t)('1' + (sym - SDLK_KP_1)) : 0;
    }
}

// The code point of a keysym: Latin-1 keysyms are their characters, Unicode ones carry
// theirs; 0 for the rest.
uint32_t KeysymCharacter(unsigned long keysym)
{
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return (uint32_t)keysym;
    if ((keysym & 0xFF000000ul) == 0x01000000ul) return (uint32_t)(keysym & 0x00FFFFFFul);
    return 0;
}

uint32_t ShiftedThroughX(uint32_t c, void *x11, void *display)
{
    using ToKeycode = unsigned char (*)(void *, unsigned long);
    using ToKeysym = unsigned long (*)(void *, unsigned char, int, int);
    auto toKeycode = (ToKeycode)dlsym(x11, "XKeysymToKeycode");
    auto toKeysym = (ToKeysym)dlsym(x11, "XkbKeycodeToKeysym");
    if (!toKeycode || !toKeysym) return 0;
    unsigned long keysym = c < 0x100 ? c : 0x01000000ul | c;
    unsigned char keycode = toKeycode(display, keysym);
    if (!keycode) return 0;
    // Level 1 of the first group: the key's character with Shift.
    return KeysymCharacter(toKeysym(display, keycode, 0, 1));
}

}  // namespace

uint32_t AcceleratorCharacter(SDL_Keycode sym, uint16_t modifiers, void *x11, void *display)
{
    if (uint32_t c = KeypadCharacter(sym)) return c;
    if (sym <= 0 || sym >= 0x110000) return 0;
    uint32_t c = (uint32_t)sym;
    if (!(modifiers & KMOD_SHIFT)) return c;
    if (c >= 'a' && c <= 'z') return c - 32;
    if (x11 && display) {
        if (uint32_t shifted = ShiftedThroughX(c, x11, display)) return shifted;
    }
    for (int i = 0; kUnshifted[i]; i++)
        if ((uint32_t)(unsigned char)kUnshifted[i] == c) return (uint32_t)(unsigned char)kShifted[i];
    return c;
}

// lib_text_input.cpp - InKeyStr, the text library's line input: a line typed by the
// user at the text cursor, shown while it is typed as layers on top of those kept (the
// characters as a PRINT layer, the cursor as a box), then printed once from where it
// began. The dispatcher's pass hands it the key and character events through the key
// reader of ui/input.h while handlers still run.
//
// Depends on: text/text_commands.h, ui/input.h, ui/events.h, ui/lib_clipboard.h,
// images/ (the output checks, the cursor box).
// Limits: script thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "base/lverrors.h"
#include "images/lvdraw.h"
#include "libs/lib_core2.h"
#include "images/lvoffscreen.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_system.h"
#include "raster/lvraster.h"
#include "runtime/encoding.h"
#include "text/text_commands.h"
#include "ui/display.h"
#include "ui/display_layers.h"
#include "ui/events.h"
#include "ui/input.h"
#include "ui/lib_clipboard.h"
#include "vm/lvvm.h"

namespace {

enum : int { INPUT_ALL = 0, INPUT_ALPHANUMERICAL = 1, INPUT_ALPHABETICAL = 2, INPUT_NUMERICAL = 3,
             INPUT_HEXNUMERICAL = 4 };
// Key codes of the editing keys.
enum : int { LINEKEY_RIGHT = 258, LINEKEY_LEFT = 259, LINEKEY_BACKSPACE = 271, LINEKEY_TAB = 272,
             LINEKEY_ENTER = 273, LINEKEY_RETURN = 274, LINEKEY_DEL = 277 };
constexpr uint32_t QUALIFIERS_CONTROL = 0x400000u | 0x800000u;
constexpr size_t LINE_INPUT_MAX = 1024;

struct lvLineKey {
    int type, code, down;
    uint32_t qualifiers;
};

void CollectLineKey(void *context, const lvFetchedEvent *event)
{
    auto *keys = (std::vector<lvLineKey> *)context;
    keys->push_back({event->type, event->keyCode, event->down, event->qualifiers});
}

bool LineCharacterFits(int type, uint32_t c)
{
    bool digit = c >= '0' && c <= '9';
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
    switch (type) {
    case INPUT_ALPHANUMERICAL: return digit || letter || c == ' ';
    case INPUT_ALPHABETICAL: return letter || c == ' ';
    case INPUT_NUMERICAL: return digit;
    case INPUT_HEXNUMERICAL: return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    default: return c >= ' ' && c != 127 && !(c >= 0x80 && c < 0xA0);
    }
}

// The characters in the default encoding (ISO 8859-1 keeps what fits in a byte).
std::string EncodeLine(const std::u32string &line, size_t count, bool password)
{
    std::string out;
    bool utf8 = GetDefaultTextEncoding() == 1;
    for (size_t i = 0; i < count && i < line.size(); i++) {
        uint32_t c = password ? '*' : line[i];
        if (!utf8 || c < 0x80) {
            out.push_back((char)(c < 0x100 ? c : '?'));
        } else if (c < 0x800) {
            out.push_back((char)(0xC0 | (c >> 6)));
            out.push_back((char)(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back((char)(0xE0 | (c >> 12)));
            out.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
            out.push_back((char)(0x80 | (c & 0x3F)));
        } else {
            out.push_back((char)(0xF0 | (c >> 18)));
            out.push_back((char)(0x80 | ((c >> 12) & 0x3F)));
            out.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
            out.push_back((char)(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u32string DecodeUtf8(const char *s)
{
    std::u32string out;
    for (const unsigned char *p = (const unsigned char *)s; *p;) {
        uint32_t c = *p++;
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c &= more == 3 ? 0x07 : more == 2 ? 0x0F : more == 1 ? 0x1F : 0xFF;
        for (; more > 0 && (*p & 0xC0) == 0x80; more--) c = (c << 6) | (*p++ & 0x3F);
        out.push_back(c);
    }
    return out;
}

// What the output allows: line input draws on the display itself.
int CheckLineInputOutput(lvSelectDisplay *s, const lvDisplay *d)
{
    if (!s) return ERR_OUTPUTDEVICE;
    // Double buffering draws into the back buffer, an image output of its own: that is the
    // double buffer's refusal, not a selected brush's (one selected meanwhile is the brush's).
    if (s->doubleBufferActive && d && s->blit.target.bitmap == d->backBuffer.rgb) return ERR_ENDDOUBLEBUFFER;
    lvBGPic *out = GetCurrentOutput();
    switch (s->blit.target.kind) {
    case OUTPUT_BGPIC: return ERR_SELECTBG;
    case OUTPUT_IMAGE: return out && out->selectedType == SELECT_ANIM ? ERR_SELECTANIM : ERR_SELECTBRUSH;
    case OUTPUT_MASK: return ERR_SELECTMASK;
    case OUTPUT_ALPHA: return ERR_SELECTALPHACHANNEL;
    default: break;
    }
    if (s->doubleBufferActive) return ERR_ENDDOUBLEBUFFER;
    if (BlockingInputForbidden()) return ERR_FORBIDMODAL;
    if (d && d->refreshMode) return ERR_BEGINREFRESH;
    return 0;
}

}  // namespace

// The line as it stands, shown at the start position as layers on top of those kept: the
// characters as a PRINT layer and, with the cursor, a box as tall as the font at the
// insertion point.
static int ShowLineInput(lvState *L, const lvTextLayerServices *layers, int keep, int startX, int startY,
                         const std::u32string &line, size_t at, bool password, bool cursor)
{
    lvDisplayTextState state;
    if (int err = GetDisplayTextState(&state)) return err;
    layers->TrimLayers(layers->context, L, keep);
    *state.cursorX = startX, *state.cursorY = startY;
    if (!line.empty())
        if (int err = PrintAtTextCursor(L, EncodeLine(line, line.size(), password))) return err;
    int err = 0;
    if (cursor) {
        lvTextOptions o;
        InitTextCommandOptions(L, &o, LV_TEXT_PRINT);
        std::string before = EncodeLine(line, at, password);
        o.text = before.data();
        o.length = before.size();
        o.cursorX = startX;
        o.cursorY = startY;
        o.leftMargin = *state.marginLeft;
        o.wrapWidth = *state.marginRight - *state.marginLeft + 1;
        lvTextImage image;
        int x = startX;
        if (!before.empty()) {
            if ((err = LayoutText(TextFonts(), CurrentTextFont(), &o, &image))) return err;
            x = o.leftMargin + o.finalX;
        }
        lvFont *font = CurrentTextFont();
        int height = font && font->height > 0 ? font->height : 8;
        lvDrawStyle style = *GetDrawStyle();
        style.fillStyle = FILLCOLOR;
        int corners[4] = {0, 0, 0, 0};
        err = DrawBoxShape(L, &style, x, startY, 1, height, GetFontStyle()->colour, corners, RasterState.paletteMode,
                           nullptr, nullptr, 0);
    }
    *state.cursorX = startX, *state.cursorY = startY;
    return err;
}

// InKeyStr(type[, maximum, password, cursor]): a line typed by the user.
int CmdInKeyStr(lvState *L)
{
    CheckArgCount(L, 1, 4, 0, 0);
    int type = TextIntArg(L, 1);
    int maximum = GetStackTop(L) >= 2 ? TextIntArg(L, 2) : 0;
    bool password = GetStackTop(L) >= 3 && ValueToBoolean(L, 3);
    bool cursor = GetStackTop(L) >= 4 && ValueToBoolean(L, 4);
    if (type < INPUT_ALL || type > INPUT_HEXNUMERICAL || maximum < 0) return ERR_WRONGUSAGE;
    lvSelectDisplay *s = GetSelectDisplay();
    // The line is typed into a window: none to type into is the command's answer.
    lvDisplay *display = GetCurrentDisplay();
    if (int err = CheckLineInputOutput(s, display)) return err;
    const lvTextLayerServices *layers = GetTextLayerServices();
    if (!layers || !layers->TrimLayers || !layers->CountLayers || !s->ownBGPic) return ERR_NOLAYERS;
    // Layers show the line while it is typed; a display with sprites cannot switch.
    bool switched = !s->layersOn;
    // (A video's entry in the list is no sprite.)
    int (*countSprites)(const lvBGPic *) = GetDisplayLayerServices()->CountSpritesOnScreen;
    if (switched && s->ownBGPic->sprites && (!countSprites || countSprites(s->ownBGPic) > 0)) return ERR_NOSPRITES;
    lvDisplayTextState state;
    if (int err = GetDisplayTextState(&state)) return err;
    if (switched) s->layersOn = 1, s->blit.layers = 1;
    int keep = layers->CountLayers(layers->context);
    int startX = *state.cursorX, startY = *state.cursorY;
    int savedRight = *state.marginRight;
    *state.marginRight = 32768;  // no wrapping while typing
    std::vector<lvLineKey> keys;
    SetKeyReader(CollectLineKey, &keys);
    std::u32string line;
    size_t at = 0;
    int err = ShowLineInput(L, layers, keep, startX, startY, line, at, password, cursor);
    bool done = false;
    auto add = [&](uint32_t c) {
        if (!LineCharacterFits(type, c)) return;
        if (line.size() >= LINE_INPUT_MAX) {
            done = true;
            return;
        }
        if (maximum > 0 && line.size() >= (size_t)maximum) return;
        line.insert(line.begin() + (ptrdiff_t)at, c);
        at++;
    };
    while (!err && !done) {
        keys.clear();
        // The dispatcher's pass: the keys reach the reader, intervals and handlers run.
        int step = InputWaitStep(L);
        if (!step) step = RunCheckEvents(L);
        if (step) {
            err = step == 1 ? 0 : step;
            break;
        }
        bool changed = false;
        for (const lvLineKey &k : keys) {
            if (done) break;
            if (k.type == EVENT_VANILLAKEY) {
                add((uint32_t)k.code);
                changed = true;
                continue;
            }
            if (!k.down) continue;
            if ((k.qualifiers & QUALIFIERS_CONTROL) && (k.code == 'v' || k.code == 'V')) {
                // The clipboard as the clipboard library reads it (an adapter's, or the desktop's).
                int kind = 0, width = 0, height = 0;
                char *text = nullptr;
                uint32_t *argb = nullptr;
                if (FetchClipboardRouted(&kind, &text, &argb, &width, &height) || !text) {
                    PlaySystemBeep(0);
                } else {
                    for (uint32_t c : DecodeUtf8(text)) add(c);
                    changed = true;
                }
                FreeMemory(text);
                FreeMemory(argb);
                continue;
            }
            switch (k.code) {
            case LINEKEY_RIGHT:
                if (cursor && at < line.size()) at++, changed = true;
                break;
            case LINEKEY_LEFT:
                if (cursor && at > 0) at--, changed = true;
                break;
            case LINEKEY_BACKSPACE:
                if (at > 0) line.erase(--at, 1), changed = true;
                break;
            case LINEKEY_DEL:
                if (at < line.size()) line.erase(at, 1), changed = true;
                break;
            case LINEKEY_TAB:
                add(' ');
                changed = true;
                break;
            case LINEKEY_ENTER:
            case LINEKEY_RETURN: done = true; break;
            default: break;
            }
        }
        if (changed && !done) err = ShowLineInput(L, layers, keep, startX, startY, line, at, password, cursor);
    }
    SetKeyReader(nullptr, nullptr);
    // The input's layers go; the line is printed once from where it began.
    layers->TrimLayers(layers->context, L, keep);
    *state.marginRight = savedRight;
    *state.cursorX = startX, *state.cursorY = startY;
    if (!err) {
        lvTextLibrary *lib = GetTextLibrary();
        int formatTags = lib->formatTags;
        lib->formatTags = 0;
        err = PrintAtTextCursor(L, EncodeLine(line, line.size(), password) + "\n");
        lib->formatTags = formatTags;
    }
    if (switched) s->layersOn = 0, s->blit.layers = 0;
    if (err) return err;
    std::string result = EncodeLine(line, line.size(), false);
    PushSizedString(L, result.data(), result.size());
    return 1;
}

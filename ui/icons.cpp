// icons.cpp - icon objects and their entry lists, and the runtime's own application icon.
#include "ui/icons.h"

#include <cstring>

#include "base/lverrors.h"
#include "formats/lvformats.h"
#include "raster/lvbitmap.h"
#include "raster/lvimage.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_windows.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "runtime/objectuse.h"

namespace {

// Keeps icon objects in one singly linked list and manages what each owns: size entries, tool
// types and user data. AddIconObject takes over an entry list and appends the icon, the by-id
// functions look it up or unlink it, and FreeIconObject tears it down once it has left the list.
// The remaining functions need no list: they parse and build tool type texts, rasterise vector
// pictures and assemble the window icons. Pictures made here are ARGB words from AllocMemory,
// which whoever receives them must free.
lvObjectHeader *iconList;

// Frees an icon already out of the list.
void FreeIconObject(lvIcon *icon)
{
    FreeIconEntries(icon->entries);
    FreeIconProps(&icon->props);
    // User data is released through registry operations while a VM state exists; without one, null
    // is passed so that teardown does not depend on a live state.
    if (lvState *L = GetMainVMState()) {
        lvRefOps ops = MakeRegistryRefOps(L);
        FreeObjectUserData(&icon->header.userData, &ops);
    } else {
        FreeObjectUserData(&icon->header.userData, nullptr);
    }
    FreeMemory(icon);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Copies n bytes of text into a buffer of size bytes, cutting before a UTF-8 character
// that would not fit whole.
void CopyCut(char *buffer, size_t size, const char *text, size_t n)
{
    if (n > size - 1) {
        // One byte is kept for the terminator. text[n] is the first byte dropped: if it continues
        // a character, n moves back to that character's lead byte. With size 4 and "ab" plus a
        // two-byte character, n goes from 4 to 3 to 2, leaving "ab".
        n = size - 1;
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) n--;
    }
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
}

}  // namespace

void FreeIconProps(lvIconProps *props)
{
    FreeMemory(props->defaultTool);
    for (int i = 0; i < props->toolTypeCount; i++) FreeMemory(props->toolTypes[i]);
    FreeMemory(props->toolTypes);
    // Pointers and count are reset together because the loop above trusts toolTypeCount as the
    // length of toolTypes.
    props->defaultTool = nullptr;
    props->toolTypes = nullptr;
    props->toolTypeCount = 0;
}

// Works left to right on the raw text: (SPEED = "10") gives enabled 0, key SPEED and value 10.
int ParseToolType(const char *text, lvToolType *out)
{
    out->key[0] = out->value[0] = 0;
    out->enabled = 1;
    const char *p = text;
    while (IsBlank(*p)) p++;
    if (!*p) return 0;
    if (*p == '(') {
        out->enabled = 0;
        p++;
    }
    if (const char *eq = std::strchr(p, '=')) {
        // The key is everything before "=" without its blanks.
        char key[1024];
        // Blanks are squeezed out first, so the length limit applies to the bytes kept. CopyCut
        // looks past its limit only when more bytes than that were gathered, so it stays inside
        // the filled part of key.
        size_t n = 0;
        for (const char *k = p; k < eq && n < sizeof key; k++)
            if (!IsBlank(*k)) key[n++] = *k;
        CopyCut(out->key, sizeof out->key, key, n);
        const char *v = eq + 1;
        while (IsBlank(*v)) v++;
        const char *end;
        // A quoted value runs to the next quote, so it may hold ")" and trailing blanks; with no
        // closing quote it takes the rest of the text. An unquoted one stops at the first ")" or
        // the end and sheds its trailing blanks.
        if (*v == '"') {
            v++;
            end = std::strchr(v, '"');
            if (!end) end = v + std::strlen(v);
        } else {
            end = std::strchr(v, ')');
            if (!end) end = v + std::strlen(v);
            while (end > v && IsBlank(end[-1])) end--;
        }
        CopyCut(out->value, sizeof out->value, v, (size_t)(end - v));
    } else {
        size_t n = std::strcspn(p, " \t)");
        CopyCut(out->key, sizeof out->key, p, n);
    }
    // Judged on the extracted key, so "=5" has an empty key and gives 0. The case folding touches
    // only this copy; out->key keeps its spelling.
    char first = out->key[0];
    if (first >= 'a' && first <= 'z') first = (char)(first - 'a' + 'A');
    return (first >= 'A' && first <= 'Z') || first == '_';
}

int BuildToolType(const char *key, size_t keyLength, const char *value, size_t valueLength, int enabled,
                  char **out)
{
    *out = nullptr;
    // A null value counts as an empty one, so no "=" is written.
    if (!value) valueLength = 0;
    // Bounded before the sum so huge lengths cannot wrap.
    if (keyLength > LV_MAX_TOOLTYPE_TEXT || valueLength > LV_MAX_TOOLTYPE_TEXT) return ERR_WRONGUSAGE;
    // For a disabled SPEED with value 10 this is 5 + (1 + 2) + 2 = 10, the length of "(SPEED=10)";
    // the allocation adds the terminator.
    size_t length = keyLength + (valueLength ? 1 + valueLength : 0) + (enabled ? 0 : 2);
    // Needed besides the check on each part: lengths of 1000 and 100 pass singly, but their text
    // is 1101 bytes.
    if (length > LV_MAX_TOOLTYPE_TEXT) return ERR_WRONGUSAGE;
    char *text = (char *)AllocMemory(length + 1, 0);
    if (!text) return ERR_MEM;
    size_t at = 0;
    if (!enabled) text[at++] = '(';
    std::memcpy(text + at, key, keyLength);
    at += keyLength;
    if (valueLength) {
        text[at++] = '=';
        std::memcpy(text + at, value, valueLength);
        at += valueLength;
    }
    if (!enabled) text[at++] = ')';
    text[at] = 0;
    *out = text;
    return 0;
}

uint32_t *RenderIconVector(lvImageSource *source, int width, int height)
{
    int sw = 0, sh = 0;
    GetImageSourceSize(source, &sw, &sh);
    if (sw < 1 || sh < 1 || width < 1 || height < 1 || (int64_t)width * height > ((int64_t)1 << 28)) return nullptr;
    // Each axis is scaled on its own, so proportions are not kept: a 100x50 source drawn at
    // 200x200 gets factors 2 and 4.
    double matrix[4] = {(double)width / sw, 0, 0, (double)height / sh};
    lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr;
    void *extra = nullptr;
    uint32_t *unused = nullptr;
    int lineWidth = 0;
    int code = RenderImageSource(nullptr, source, matrix, 0, 0, width, height, nullptr, nullptr, &unused, &rgb, &mask,
                                 &alpha, &extra, &lineWidth);
    uint32_t *out = nullptr;
    lvBitMapLock lock = {};
    // The lock serves only to learn the size really drawn, and is given back before the pixels are
    // extracted.
    if (!code && rgb && LockBitmapHandle(rgb, LOCK_READONLY, &lock)) {
        // A renderer may round the size: what it drew is copied, the rest stays clear.
        int w = lock.width < width ? lock.width : width, h = lock.height < height ? lock.height : height;
        UnlockBitmapHandle(&lock);
        uint32_t *part = w > 0 && h > 0 ? ExtractArgbPixels(rgb, 0, 0, w, h, mask, alpha, nullptr, nullptr, -1, -1, 0)
                                        : nullptr;
        out = part ? (uint32_t *)AllocMemory((size_t)width * height * 4, 1) : nullptr;
        // Copied row by row because the strides differ: part has w words per row, out has width.
        for (int y = 0; out && y < h; y++) std::memcpy(out + (size_t)y * width, part + (size_t)y * w, (size_t)w * 4);
        FreeMemory(part);
    }
    // Reached after failures too, so handles set before an error are not lost.
    FreeBitmapHandle(rgb);
    FreeBitmapHandle(mask);
    FreeBitmapHandle(alpha);
    return out;
}

void FreeIconEntries(lvIconEntry *list)
{
    while (list) {
        lvIconEntry *next = list->next;
        FreeMemory(list->normal);
        FreeMemory(list->selected);
        FreeMemory(list->palette);
        FreeMemory(list->normalPens);
        FreeMemory(list->selectedPens);
        // The entry holds one reference to each vector picture, so it gives that up instead of
        // freeing the picture.
        if (list->vector) ReleaseImageSource(list->vector);
        if (list->selectedVector) ReleaseImageSource(list->selectedVector);
        FreeMemory(list);
        list = next;
    }
}

int InsertIconEntry(lvIconEntry **list, lvIconEntry *entry)
{
    int position = 1;
    // Walks the links rather than the entries, so inserting at the head needs no special case.
    // Among widths 16, 32 (depth 8) and 48, a 32-wide entry of depth 32 passes the first two and
    // lands at position 3.
    while (*list && ((*list)->width < entry->width ||
                     ((*list)->width == entry->width && IconEntryDepth(*list) <= IconEntryDepth(entry)))) {
        list = &(*list)->next;
        position++;
    }
    entry->next = *list;
    *list = entry;
    return position;
}

int CountIconEntries(const lvIconEntry *list)
{
    int n = 0;
    for (; list; list = list->next) n++;
    return n;
}

int FindIconById(lvObjectId id, lvIcon **out)
{
    // The list links headers; casting one back to lvIcon works because header is its first member.
    lvObjectHeader *h = FindListObject(iconList, id);
    if (!h) {
        if (id.handle) return ERR_FINDARRAY;
        SetErrorNumberArg(id.number);
        return ERR_FINDICON;
    }
    *out = (lvIcon *)h;
    return 0;
}

int FreeIconById(lvObjectId id, int reportAbsence)
{
    lvObjectHeader *h = FindListObject(iconList, id);
    if (!h) {
        if (!reportAbsence) return 0;
        lvIcon *unused;
        // Runs the failing lookup again just to get its error code and message argument.
        return FindIconById(id, &unused);
    }
    // A nonzero code returns before anything of the icon is freed.
    if (int code = UnlinkObjectForFree(&iconList, h)) return code;
    FreeIconObject((lvIcon *)h);
    return 0;
}

// The entries are taken over even on failure, so the caller must not free them after ERR_MEM.
int AddIconObject(int number, bool automatic, lvIconEntry *entries, const char *formatName, lvIcon **out)
{
    lvIcon *icon = (lvIcon *)AllocMemory(sizeof *icon, 1);
    if (!icon) {
        FreeIconEntries(entries);
        return ERR_MEM;
    }
    InitObjectHeader(&icon->header, LV_TYPE_ICON, number, automatic);
    icon->entries = entries;
    // At most 255 bytes are copied; the cleared allocation supplies the terminator.
    std::strncpy(icon->formatName, formatName ? formatName : "", sizeof icon->formatName - 1);
    lvObjectHeader **tail = &iconList;
    while (*tail) tail = &(*tail)->next;
    *tail = &icon->header;
    if (out) *out = icon;
    return 0;
}

lvObjectHeader **IconListHead(void)
{
    return &iconList;
}

void FreeAllIcons(void)
{
    while (lvObjectHeader *h = iconList) {
        // The head moves on before its icon is freed. UnlinkObjectForFree is bypassed here, so no
        // icon can refuse to go.
        iconList = h->next;
        FreeIconObject((lvIcon *)h);
    }
}

const lvIconEntry *NearestIconEntry(const lvIcon *icon, int wanted)
{
    const lvIconEntry *best = nullptr;
    int bestDistance = 0;
    for (const lvIconEntry *e = icon->entries; e; e = e->next) {
        int distance = e->width > wanted ? e->width - wanted : wanted - e->width;
        // The strict comparison keeps the earlier entry on a tie: with widths 16 and 32 and 24
        // wanted, both are 8 away and 16 stays.
        if (!best || distance < bestDistance) {
            best = e;
            bestDistance = distance;
        }
    }
    return best;
}

uint32_t *DrawRuntimeIcon(int size)
{
    if (size < 1 || size > 256) return nullptr;
    uint32_t *p = (uint32_t *)AllocMemory((size_t)size * size * 4, 1);
    if (!p) return nullptr;
    // A blue disc with a white ring: readable at every size, clear around it.
    double c = (size - 1) / 2.0, r = size / 2.0;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            double dx = x - c, dy = y - c, d2 = dx * dx + dy * dy;
            // Distances are compared squared, which avoids a root. At size 16 the centre is 7.5
            // and the radius 8: corner pixel (0,0) has d2 112.5, above 64, and stays clear.
            if (d2 > r * r) continue;
            double inner = r * 0.55;
            p[y * size + x] = d2 > inner * inner && d2 < (r * 0.75) * (r * 0.75) ? 0xFFFFFFFFu : 0xFF2850B4u;
        }
    return p;
}

// InstallWindowIcons loops over these with a literal 3 and sizes its arrays to match, so a change
// in their number must be made there too.
const int kApplicationIconSizes[3] = {16, 32, 48};

uint32_t *FillInApplicationIcon(int size, const uint32_t *largest, int largestWidth, int largestHeight)
{
    // Switchers and docks take the largest picture a window offers: beside the applet's
    // own, the runtime's logo would stand for the applet.
    if (!largest) return DrawRuntimeIcon(size);
    uint32_t *p = (uint32_t *)AllocMemory((size_t)size * size * 4, 0);
    if (p) ScaleArgbPixels(largest, largestWidth, largestHeight, p, size, size, true);
    return p;
}

int InstallWindowIcons(const lvWindowIconImage *applet, int count)
{
    // Holds only the pictures made here, which are freed at the end; the applet's pixels are
    // borrowed.
    uint32_t *pixels[3] = {};
    lvWindowIconImage images[16];
    int n = 0, code = 0;
    const lvWindowIconImage *largest = nullptr;
    for (int j = 0; j < count; j++)
        if (!largest || (int64_t)applet[j].width * applet[j].height > (int64_t)largest->width * largest->height)
            largest = &applet[j];
    for (int i = 0; i < 3 && !code; i++) {
        int size = kApplicationIconSizes[i];
        bool replaced = false;
        // Only an exact square match counts. An applet giving 64x64 and 32x32 gets 16 and 48
        // added, both scaled from the 64 picture.
        for (int j = 0; j < count; j++)
            if (applet[j].width == size && applet[j].height == size) replaced = true;
        if (replaced) continue;
        pixels[i] = largest ? FillInApplicationIcon(size, largest->pixels, largest->width, largest->height)
                            : FillInApplicationIcon(size, nullptr, 0, 0);
        // The null picture still enters images, but the code ends the loop and keeps the set from
        // being handed over.
        if (!pixels[i]) code = ERR_MEM;
        images[n++] = {pixels[i], size, size};
    }
    // Three fill-ins and the 13 pictures an applet may give make exactly 16; the bound drops any
    // beyond that.
    for (int j = 0; j < count && n < 16; j++) images[n++] = applet[j];
    if (!code) code = SetWindowIconImages(images, n);
    for (uint32_t *p : pixels) FreeMemory(p);
    return code;
}

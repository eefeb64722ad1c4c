// iconplugin.cpp - a test plug-in with an icon loader and an icon saver.
// Loader: takes files that begin with "TSTICON": a standard 4 x 4 true-colour image (pixel
// words 0xFF000000 | i) and an 8 x 8 palette image of depth 8 (pens i % 8, grey palette,
// transparent pen 3) with a selected image (pens 7 - i % 8); properties type 4, viewmode 2,
// icon position 10, 20, drawer 30, 40, 50 x 60, stack size 4096, default tool "Tool", tool
// types "A=1" and "(B)", view all; format "TESTICON". Records, palette and texts live in the
// handle and are scribbled over by FreeIcon, so a runtime that keeps them shows it.
// A file named "slots:N" is no icon: the loader then calls the icon slots of the plug-in
// interface with icon N and writes what they answer to $LVT_ICON_LOG.
// Saver: format 5901 "TESTICON" writes one text line per image and one for the properties.
#include "runtime/lvplugin.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define LVT_EXPORT(name) extern "C" __attribute__((visibility("default"))) auto name

static const lvPluginApi *api;
static int iconsOpen;

struct TestIcon {
    lvPluginIconImage records[3];
    uint32_t argb[16];
    uint8_t pens[64], selectedPens[64];
    uint32_t palette[256];
    char tool[8];
    char types[2][8];
    const char *typeList[3];
};

static void LogSlots(int number);

LVT_EXPORT(LoadIcon)(const char *file, const lvPluginTag *tags) -> void *
{
    if (std::strncmp(file, "slots:", 6) == 0) {
        LogSlots(std::atoi(file + 6));
        return nullptr;
    }
    void *f = api->files->OpenFile(file, 0);
    if (!f) return nullptr;
    char text[8] = {};
    api->files->ReadFile(f, text, 7);
    api->files->CloseFile(f);
    if (std::strcmp(text, "TSTICON") != 0) return nullptr;
    lvPluginIconProperties *props = nullptr;
    for (; tags && tags->tag; tags++)
        if (tags->tag == LVP_LOADICON_PROPERTIES) props = (lvPluginIconProperties *)tags->value;
    if (!props) return nullptr;
    TestIcon *icon = new TestIcon();
    for (int i = 0; i < 16; i++) icon->argb[i] = 0xFF000000u | (uint32_t)i;
    for (int i = 0; i < 64; i++) icon->pens[i] = (uint8_t)(i % 8), icon->selectedPens[i] = (uint8_t)(7 - i % 8);
    for (int i = 0; i < 256; i++) icon->palette[i] = 0xFF000000u | (uint32_t)i * 0x010101u;
    icon->records[0] = {&icon->records[1], icon->argb, 4, 4, LVP_ICONIMAGE_STANDARD, nullptr, -1, 32};
    icon->records[1] = {&icon->records[2], icon->pens, 8, 8, 0, icon->palette, 3, 8};
    icon->records[2] = {nullptr, icon->selectedPens, 8, 8, LVP_ICONIMAGE_SELECTED, icon->palette, 3, 8};
    std::strcpy(icon->tool, "Tool");
    std::strcpy(icon->types[0], "A=1");
    std::strcpy(icon->types[1], "(B)");
    icon->typeList[0] = icon->types[0], icon->typeList[1] = icon->types[1], icon->typeList[2] = nullptr;
    *props = {4, 2, 10, 20, 30, 40, 50, 60, 4096, icon->tool, icon->typeList, 1};
    iconsOpen++;
    return icon;
}
LVT_EXPORT(GetIconImages)(void *handle, int32_t) -> lvPluginIconImage *
{
    return ((TestIcon *)handle)->records;
}
LVT_EXPORT(GetIconFormat)(void *) -> const char * { return "TESTICON"; }
LVT_EXPORT(FreeIcon)(void *handle) -> void
{
    TestIcon *icon = (TestIcon *)handle;
    std::memset((void *)icon, 0xA5, sizeof *icon);
    delete icon;
    iconsOpen--;
}
LVT_EXPORT(TestIconsOpen)(void) -> int { return iconsOpen; }

// ---- The icon slots, seen from a plug-in ----

static void LogImages(FILE *log, const char *label, lvPluginIconImage *list)
{
    std::fprintf(log, "%s", label);
    for (lvPluginIconImage *n = list; n; n = n->next) {
        std::fprintf(log, " %dx%d/%u/%d", n->width, n->height, n->flags, n->depth);
        if (n->palette) std::fprintf(log, "/pen%d/%08x", n->transparentPen, n->palette[1]);
        std::fprintf(log, "/%u", n->palette ? ((uint8_t *)n->pixels)[1] : ((uint32_t *)n->pixels)[1]);
    }
    std::fprintf(log, "\n");
}

static void LogSlots(int number)
{
    const char *path = std::getenv("LVT_ICON_LOG");
    FILE *log = path ? std::fopen(path, "a") : nullptr;
    if (!log) return;
    const lvApiGraphics *g = api->graphics;
    lvPluginObjectId id = {number, nullptr};
    lvPluginTag withPalettes[] = {{1, 1}, {0, 0}};
    lvPluginIconImage *list = g->IconImages(&id, withPalettes);
    LogImages(log, "all", list);
    g->FreeIconImages(list);
    list = g->IconImages(&id, nullptr);
    LogImages(log, "truecolour", list);
    g->FreeIconImages(list);
    struct {
        const char *label;
        double scale;
        bool given;
        uint32_t flags;
    } cases[] = {
        {"display", 0, false, 0},     {"scale2", 2, true, 0},          {"scale1.5", 1.5, true, 0},
        {"scale1.5smooth", 1.5, true, LVP_ICONSCALE_SMOOTH},         {"scale1.5nearest", 1.5, true, LVP_ICONSCALE_NEAREST},
        {"scale1.5exact", 1.5, true, LVP_ICONSCALE_EXACT},           {"scale1selected", 1, true, LVP_ICONSCALE_SELECTED},
        {"scale0", 0, true, 0},
        {"scalenegative", -1, true, 0}, {"scalehuge", 1e5, true, 0}, {"scalenan", 0.0 / 0.0, true, 0},
    };
    for (auto &c : cases) {
        lvPluginIconImage *image = g->IconImageAtScale(&id, c.given ? &c.scale : nullptr, c.flags);
        if (!image) {
            std::fprintf(log, "%s none\n", c.label);
            continue;
        }
        image->next = nullptr;
        LogImages(log, c.label, image);
        g->FreeIconImage(image);
    }
    lvPluginObjectId missing = {number + 1000, nullptr};
    std::fprintf(log, "missing %s\n", g->IconImageAtScale(&missing, nullptr, 0) ? "image" : "none");
    list = g->ApplicationIconImages();
    LogImages(log, "application", list);
    g->FreeIconImages(list);
    std::fclose(log);
}

// ---- Saver ----

LVT_EXPORT(RegisterIconSaver)(lvPluginSaverFormat *item) -> int
{
    item->formatId = 5901;
    item->name = "TESTICON";
    item->flags = 0;
    return 1;
}
LVT_EXPORT(SaveIcon)(const char *file, const lvPluginIconImage *images, const lvPluginTag *tags) -> int
{
    FILE *out = std::fopen(file, "w");
    if (!out) return 0;
    for (const lvPluginIconImage *n = images; n; n = n->next) {
        std::fprintf(out, "image %d %d flags %u depth %d pen %d palette %s first %u\n", n->width, n->height, n->flags,
                     n->depth, n->transparentPen, n->palette ? "yes" : "no",
                     n->palette ? ((const uint8_t *)n->pixels)[1] : ((const uint32_t *)n->pixels)[1]);
    }
    for (; tags && tags->tag; tags++) {
        if (tags->tag == LVP_SAVEICON_PROPERTIES) {
            const lvPluginIconProperties *p = (const lvPluginIconProperties *)tags->value;
            std::string types;
            for (const char *const *t = p->toolTypes; t && *t; t++) types += std::string(" ") + *t;
            std::fprintf(out, "props %d %d %d %d %d %s%s flags %u\n", p->type, p->viewmode, p->iconx, p->icony,
                         p->stacksize, p->defaultTool ? p->defaultTool : "-", types.c_str(), p->flags);
        } else {
            std::fprintf(out, "tag %u %ld\n", tags->tag,
                         tags->tag == LVP_SAVEICON_FORMAT || tags->tag == LVP_SAVEICON_COMPRESSION ? (long)tags->value
                                                                                                  : 0L);
        }
    }
    return std::fclose(out) == 0;
}

// ---- Plug-in ----

LVT_EXPORT(GetExtensions)(uint32_t capability, void *) -> uint32_t { return capability == PLUGINCAPS_ICON ? 2u : 0u; }

LVT_EXPORT(InitPlugin)(lvPluginRecord *r, const lvPluginApi *table, const char *) -> int
{
    api = table;
    if (api->version != LVPLUGIN_VERSION) return 0;
    r->capabilities = PLUGINCAPS_ICON | PLUGINCAPS_SAVEICON | PLUGINCAPS_EXTENSION;
    r->version = 1;
    r->revision = 0;
    r->name = "Test icon plug-in";
    r->moduleName = "iconplugin";
    r->author = "Lumivarra tests";
    r->description = "An icon loader and saver built by the test suite";
    r->copyright = "none";
    r->url = "";
    r->date = "11.12.2026";
    return 1;
}
LVT_EXPORT(ClosePlugin)(void) -> void {}

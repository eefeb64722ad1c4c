// iconload.cpp - icon files through the loader chain: the native icon picture read by the
// image loaders, and icon plug-ins; saving through icon saver plug-ins.
// A plug-in's records and properties belong to it: everything kept is copied out before
// its FreeIcon.
#include "ui/icons.h"

#include <cstdio>
#include <cstring>

#include "base/lverrors.h"
#include "formats/lvformats.h"
#include "platform/lvplatform.h"
#include "runtime/errors.h"
#include "runtime/lists.h"
#include "runtime/plugin.h"
#include "runtime/vfile.h"

namespace {

const char kNativeFormat[] = "Lumivarra Icon";

// The inbuilt loader: a native icon picture through the image loaders.
int LoadNativeIconFile(const char *file, const char *loaderList, const char *adapterList, const lvUserTag *userTags,
                       lvIconEntry **out)
{
    lvImageLoadRequest request;
    std::memset(&request, 0, sizeof request);
    // 0 is a valid pen number, so -1 has to be set after the clearing to mean none.
    request.transparentPen = -1;
    // An empty list is passed on as null, the same as no list at all.
    request.loaderList = loaderList && *loaderList ? loaderList : nullptr;
    request.adapter = adapterList && *adapterList ? adapterList : nullptr;
    request.userTags = userTags;
    lvImageSource *source = nullptr;
    int width = 0, height = 0, lineWidth = 0, isVector = 0;
    int code = LoadImageSource(file, &request, &source, &width, &height, &lineWidth, &isVector);
    // Released before the result is looked at, so a palette left in the request is freed on
    // failure too.
    FreeMemory(request.palette);
    // Anything but lack of memory becomes ERR_LOADICON, which lets LoadIconFile go on to the next
    // loader.
    if (code) return code == ERR_MEM ? ERR_MEM : ERR_LOADICON;
    const uint32_t *pixels = isVector ? nullptr : TakeImageSourcePixels(source);
    code = ERR_LOADICON;
    // The parser steps through rows of exactly width words, so a picture with a different line
    // width is refused. Palette depths cannot carry the header words.
    if (pixels && request.depth > 8 && (lineWidth == 0 || lineWidth == width))
        code = ParseNativeIconImage(pixels, width, height, request.hasAlpha, out);
    // The parser has copied what it keeps, so the source can go in either case.
    ReleaseImageSource(source);
    return code;
}

// Null comes back both for null text and for lack of memory, so callers that must tell them apart
// test the text first.
char *CopyText(const char *text)
{
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    char *copy = (char *)AllocMemory(n + 1, 0);
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

// One plug-in record into an entry's normal or selected image: pens with a palette when
// the record has one, else ARGB words. The palette and depth come from the normal image.
int TakePluginImage(const lvPluginIconImage *r, lvIconEntry *e, bool selected)
{
    size_t count = (size_t)r->width * r->height;
    bool pens = r->palette != nullptr;
    if (!r->pixels || (pens && (r->depth < 1 || r->depth > 8))) return ERR_LOADICON;
    // Both images of an entry share one palette and depth, so they must be of the same kind. This
    // needs the normal image to be taken first.
    if (selected && (pens != (e->paletteDepth != 0))) return ERR_LOADICON;
    // From here on each buffer is hung on the entry as soon as it exists. After an error the
    // caller frees the entry and everything already attached to it.
    void *copy = AllocMemory(count * (pens ? 1 : 4) + 1, 0);
    if (!copy) return ERR_MEM;
    std::memcpy(copy, r->pixels, count * (pens ? 1 : 4));
    if (!pens) {
        (selected ? e->selected : e->normal) = (uint32_t *)copy;
        return 0;
    }
    (selected ? e->selectedPens : e->normalPens) = (uint8_t *)copy;
    if (!selected) {
        if (!(e->palette = (uint32_t *)AllocMemory(256 * 4, 0))) return ERR_MEM;
        // The record's palette must hold 256 entries whatever its depth. Any pen byte then stays
        // within the table.
        std::memcpy(e->palette, r->palette, 256 * 4);
        e->paletteDepth = r->depth;
        e->transparentPen = r->transparentPen;
    }
    // The entry's ARGB pictures are made from the pens so that every user sees colours.
    uint32_t *argb = (uint32_t *)AllocMemory(count * 4 + 1, 0);
    if (!argb) return ERR_MEM;
    const uint8_t *p = (const uint8_t *)copy;
    for (size_t i = 0; i < count; i++)
        argb[i] = p[i] == e->transparentPen ? 0 : (e->palette[p[i]] | 0xFF000000u);
    (selected ? e->selected : e->normal) = argb;
    return 0;
}

// Loads through one plug-in in a fixed order: load, copy images, copy properties and format name,
// free the handle. Once a handle exists, every path reaches FreeIcon. On failure out keeps neither
// entries nor properties.
int LoadPluginIconFile(lvPluginRecord *r, const char *file, const char *adapterList, const lvUserTag *userTags,
                       lvLoadedIcon *out)
{
    if (!r->LoadIcon || !r->GetIconImages || !r->FreeIcon) return ERR_LOADICON;
    lvPluginIconProperties props;
    std::memset(&props, 0, sizeof props);
    // Room for the properties, the two optional tags and the terminator.
    lvPluginTag tags[4];
    int n = 0;
    tags[n++] = {LVP_LOADICON_PROPERTIES, (intptr_t)&props};
    if (adapterList && *adapterList) tags[n++] = {LVP_LOADICON_ADAPTER, (intptr_t)adapterList};
    if (userTags) tags[n++] = {LVP_LOADICON_USERTAGS, (intptr_t)userTags};
    tags[n] = {0, 0};
    void *handle = ((lvIconLoadFunction)r->LoadIcon)(file, tags);
    if (!handle) return ERR_LOADICON;
    lvIconEntry *entries = nullptr;
    int code = 0;
    const lvPluginIconImage *rec = ((lvIconGetImagesFunction)r->GetIconImages)(handle, 0);
    if (!rec) code = ERR_LOADICON;
    while (rec && !code) {
        // A selected record is valid only right after its normal one, where it is consumed below,
        // so one that turns up here is an error.
        if (rec->width < 1 || rec->height < 1 || rec->width > LV_MAX_ICON_SIDE || rec->height > LV_MAX_ICON_SIDE ||
            (rec->flags & LVP_ICONIMAGE_SELECTED)) {
            code = ERR_LOADICON;
            break;
        }
        // The entry must start zeroed: TakePluginImage fills only some of its pointers, and the
        // others have to be null when it is freed.
        lvIconEntry *e = (lvIconEntry *)AllocMemory(sizeof *e, 1);
        if (!e) {
            code = ERR_MEM;
            break;
        }
        e->width = rec->width;
        e->height = rec->height;
        e->standard = (rec->flags & LVP_ICONIMAGE_STANDARD) != 0;
        e->transparentPen = -1;
        code = TakePluginImage(rec, e, false);
        const lvPluginIconImage *next = rec->next;
        if (!code && next && (next->flags & LVP_ICONIMAGE_SELECTED)) {
            // The selected image has no size of its own in the entry, so it has to match the
            // normal one.
            if (next->width != rec->width || next->height != rec->height) code = ERR_LOADICON;
            else code = TakePluginImage(next, e, true);
            next = next->next;
        }
        if (code) {
            // The entry is not in the list yet and is freed alone; the list itself is freed after
            // the handle is released.
            FreeIconEntries(e);
            break;
        }
        InsertIconEntry(&entries, e);
        rec = next;
    }
    if (!code) {
        lvIconProps &p = out->props;
        p.type = props.type, p.viewmode = props.viewmode, p.viewall = props.flags & 1;
        p.iconx = props.iconx, p.icony = props.icony, p.drawerx = props.drawerx, p.drawery = props.drawery;
        p.drawerwidth = props.drawerwidth, p.drawerheight = props.drawerheight, p.stacksize = props.stacksize;
        if (props.defaultTool && !(p.defaultTool = CopyText(props.defaultTool))) code = ERR_MEM;
        int count = 0;
        while (props.toolTypes && props.toolTypes[count] && count <= LV_MAX_TOOLTYPES) count++;
        // The loop above stops one past the limit, so a longer list shows up as too long and is
        // cut to the limit without an error.
        if (!code && count > LV_MAX_TOOLTYPES) count = LV_MAX_TOOLTYPES;
        if (!code && count) {
            p.toolTypes = (char **)AllocMemory(sizeof(char *) * count, 1);
            if (!p.toolTypes) code = ERR_MEM;
            // toolTypeCount grows along with the copies, so FreeIconProps knows how far the array
            // has been filled when a later copy fails.
            for (int i = 0; !code && i < count; i++, p.toolTypeCount++)
                if (!(p.toolTypes[i] = CopyText(props.toolTypes[i]))) code = ERR_MEM;
        }
        const char *format = r->GetIconFormat ? ((lvIconGetFormatFunction)r->GetIconFormat)(handle) : nullptr;
        // Copied while the handle is still open, since the text belongs to the plug-in.
        std::snprintf(out->formatName, sizeof out->formatName, "%s", format ? format : "");
    }
    ((lvIconFreeFunction)r->FreeIcon)(handle);
    if (code) {
        FreeIconEntries(entries);
        FreeIconProps(&out->props);
        return code;
    }
    std::snprintf(out->loaderName, sizeof out->loaderName, "%s", r->moduleName ? r->moduleName : "");
    out->entries = entries;
    return 0;
}

}  // namespace

// Tries the loaders in the order of the list until one succeeds. The caller then owns the entries
// and properties in out, which is cleared first without freeing what it held.
int LoadIconFile(const char *loaderList, const lvUserTag *userTags, const char *file, const char *adapterList,
                 lvLoadedIcon *out)
{
    std::memset(out, 0, sizeof *out);
    char defaults[256] = "";
    if (!loaderList || !*loaderList) {
        // The buffer lives as long as the function because loaderList points into it during the
        // scan.
        CopyDefaultLoader(defaults, sizeof defaults, 4);
        loaderList = defaults;
    }
    lvAdapterScan scan;
    BeginAdapterScan(&scan, loaderList, PLUGINCAPS_ICON, 0);
    for (;;) {
        int kind = NextAdapter(&scan);
        if (!kind) break;
        int code = ERR_LOADICON;
        if (kind == 1) {
            code = LoadNativeIconFile(file, loaderList, adapterList, userTags, &out->entries);
            if (!code) {
                std::snprintf(out->formatName, sizeof out->formatName, "%s", kNativeFormat);
                std::snprintf(out->loaderName, sizeof out->loaderName, "inbuilt");
            }
        } else if (kind == 3 && scan.record) {
            code = LoadPluginIconFile(scan.record, file, adapterList, userTags, out);
        }
        if (!code) return 0;
        // Lack of memory ends the search, as it says nothing about whether another loader knows
        // the format.
        if (code == ERR_MEM) return code;
    }
    SetErrorStringArg(file);
    // Once every loader has failed, an existing file means an unknown or damaged icon, and a
    // missing one a read error.
    return VFileExists(file, adapterList, userTags) ? ERR_LOADICON : ERR_READFILE;
}

int SaveIconWithPlugin(const lvIcon *icon, const char *file, int format, int compression, const char *adapterList,
                       const lvUserTag *userTags)
{
    int index = 0;
    lvPluginRecord *r = FindSaverPlugin(format, PLUGINCAPS_SAVEICON, &index);
    if (!r || !r->SaveIcon) return ERR_UNKNOWNICNOUT;
    // The saver receives pixel images only, so an icon with a vector entry is refused before
    // anything is allocated.
    for (const lvIconEntry *e = icon->entries; e; e = e->next)
        if (e->vector) return ERR_WRONGUSAGE;
    lvIconImageNode *images = nullptr;
    // Palette entries are included and go out as pens with their palette.
    if (int code = MakeIconImageList(icon, 1, &images)) return code;
    const lvIconProps &p = icon->props;
    // The tool types as a list ended by null, as savers read them.
    const char **toolTypes = (const char **)AllocMemory(sizeof(char *) * (p.toolTypeCount + 1), 1);
    if (!toolTypes) {
        FreeIconImages(images);
        return ERR_MEM;
    }
    // Only the array is new; the strings are still the icon's, so freeing the array is enough
    // afterwards.
    for (int i = 0; i < p.toolTypeCount; i++) toolTypes[i] = p.toolTypes[i];
    // Initialised by position, so the values must stay in the order of the structure's fields.
    lvPluginIconProperties props = {p.type,         p.viewmode,      p.iconx,     p.icony,
                                    p.drawerx,      p.drawery,       p.drawerwidth, p.drawerheight,
                                    p.stacksize,    p.defaultTool,   toolTypes,   p.viewall ? 1u : 0u};
    // Three fixed tags, two optional ones and the terminator fill all six places.
    lvPluginTag tags[6];
    int n = 0;
    tags[n++] = {LVP_SAVEICON_FORMAT, format};
    tags[n++] = {LVP_SAVEICON_COMPRESSION, compression};
    tags[n++] = {LVP_SAVEICON_PROPERTIES, (intptr_t)&props};
    if (adapterList && *adapterList) tags[n++] = {LVP_SAVEICON_ADAPTER, (intptr_t)adapterList};
    if (userTags) tags[n++] = {LVP_SAVEICON_USERTAGS, (intptr_t)userTags};
    tags[n] = {0, 0};
    // The plug-in reports success as nonzero. Images, properties and strings are only lent for
    // this call and are released right after it.
    int ok = ((lvIconSaveFunction)r->SaveIcon)(file, images, tags);
    FreeMemory(toolTypes);
    FreeIconImages(images);
    return ok ? 0 : ERR_SAVEICON;
}

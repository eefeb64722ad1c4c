// vfile.cpp - the virtual file layer: virtual names, registered memory files,
// search paths, default adapter lists, and the open, close and data operations
// that dispatch a handle to its adapter, its memory window or the platform.
// Dependencies: platform/lvplatform.h (files, memory), base/lverrors.h.
// Limits: memory files grow in 64 KB steps; range names keep 32-bit fields.
#include "runtime/vfile.h"
#include "runtime/errors.h"
#include "runtime/startup.h"
#include "base/lverrors.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <strings.h>

// ============================================================================
// Layer globals
// ============================================================================

static int DefaultReferenceNode(lvMemFile *node);
static void DefaultReleaseReference(int reference);
static void DefaultBeginScan(lvAdapterScan *scan, const char *list, uint32_t capability, int mode);
static int DefaultNextAdapter(lvAdapterScan *scan);
static int DefaultListAccepts(const char *list, const char *name, int pluginMatches);

static const lvAdapterHooks DefaultAdapterHooks = {DefaultBeginScan, DefaultNextAdapter, DefaultListAccepts};
static const lvMemFileRegistryHooks DefaultRegistryHooks = {DefaultReferenceNode, DefaultReleaseReference};

// State shared by the functions below: two lists built at run time, two tables of fixed-size text
// slots and two hook tables. Both hook tables start with the local defaults, so scans and memory
// files work before anything is connected.
static struct {
    lvMemFile *memFiles;               // registered memory files, in registration order
    lvSearchPath *searchPaths;         // search paths in order
    char defaultAdapters[3][256];      // files and directories, network, serializers
    char defaultLoaders[6][256];       // image, anim, sound, video, icon, font
    int adapterSetupPhase;             // adapters of displays etc. may be installed
    lvAdapterHooks adapterHooks;       // the plug-in manager's chains
    lvMemFileRegistryHooks registry;   // the script registry
    // Starts at 3 through the initializer, and only DefaultReferenceNode advances it. A released
    // number is not handed out again.
    int nextReference;                 // local reference counter (without the registry)
} Layer = {nullptr, nullptr, {}, {}, 0, DefaultAdapterHooks, DefaultRegistryHooks, 3};

// ============================================================================
// Adapter scans (defaults until the plug-in manager connects its chains)
// ============================================================================

void SetAdapterHooks(const lvAdapterHooks *hooks)
{
    // The table is copied, so the caller's struct may go away afterwards. Null puts the local
    // defaults back.
    Layer.adapterHooks = hooks ? *hooks : DefaultAdapterHooks;
}

void BeginAdapterScan(lvAdapterScan *scan, const char *list, uint32_t capability, int mode)
{
    Layer.adapterHooks.BeginScan(scan, list, capability, mode);
}

int NextAdapter(lvAdapterScan *scan)
{
    return Layer.adapterHooks.NextAdapter(scan);
}

int AdapterListAccepts(const char *list, const char *name, int pluginMatches)
{
    return Layer.adapterHooks.ListAccepts(list, name, pluginMatches);
}

// Null, an empty string and "default" in any case mean the same thing here.
static bool IsDefaultList(const char *list)
{
    return !list || !list[0] || strcasecmp(list, "default") == 0;
}

static void DefaultBeginScan(lvAdapterScan *scan, const char *list, uint32_t capability, int mode)
{
    std::memset(scan, 0, sizeof *scan);
    // The scan keeps a pointer into the list instead of a copy, so the list's text must stay
    // unchanged until the scan ends.
    scan->cursor = IsDefaultList(list) ? "plugin|inbuilt|native" : list;
    scan->capability = capability;
    scan->mode = mode;
}

// Without plug-ins only "inbuilt" and "native" can answer.
static int DefaultNextAdapter(lvAdapterScan *scan)
{
    // Yields 1 for "inbuilt", 2 for "native" and 0 at the end; other elements are passed over. The
    // cursor moves behind an element before it is tested, so the next call resumes there. With
    // "plugin|inbuilt|native" the first call skips "plugin" and returns 1, the second returns 2,
    // the third 0.
    while (scan->cursor && *scan->cursor) {
        const char *bar = std::strchr(scan->cursor, '|');
        size_t len = bar ? (size_t)(bar - scan->cursor) : std::strlen(scan->cursor);
        const char *element = scan->cursor;
        scan->cursor = bar ? bar + 1 : element + len;
        if (len == 7 && strncasecmp(element, "inbuilt", 7) == 0) return 1;
        if (len == 6 && strncasecmp(element, "native", 6) == 0) return 2;
    }
    return 0;
}

// Two kinds of match. A keyword must fill a whole element of the list, so the list "natively" does
// not accept "native". For other names an element need only be a prefix: the list "zip" accepts
// the adapter name "zipfs", in either case of letters.
static int DefaultListAccepts(const char *list, const char *name, int pluginMatches)
{
    if (IsDefaultList(list)) return 1;
    size_t nameLen = std::strlen(name);
    bool keyword = strcasecmp(name, "native") == 0 || strcasecmp(name, "inbuilt") == 0 ||
                   strcasecmp(name, "plugin") == 0;
    if (keyword) {
        for (const char *p = list; *p; p++) {
            if (strncasecmp(p, name, nameLen) != 0) continue;
            bool starts = (p == list || p[-1] == '|');
            bool ends = (p[nameLen] == 0 || p[nameLen] == '|');
            return starts && ends;
        }
        return 0;
    }
    const char *p = list;
    while (*p) {
        const char *bar = std::strchr(p, '|');
        size_t len = bar ? (size_t)(bar - p) : std::strlen(p);
        // The test of len passes over empty elements, as in "a||b"; without it an empty element
        // would be a prefix of each name and accept it.
        if (len && len <= nameLen && strncasecmp(p, name, len) == 0) return 1;
        if (pluginMatches && len == 6 && strncasecmp(p, "plugin", 6) == 0) return 1;
        p = bar ? bar + 1 : p + len;
    }
    return 0;
}

// ============================================================================
// Virtual names
// ============================================================================

static bool FitsInto(char *buffer, size_t size, int written)
{
    // snprintf returns the length the full text would have. A result equal to size is already too
    // long, because the terminator needs a byte as well.
    return written >= 0 && (size_t)written < size;
}

// Writes one of three name forms: a memory range (M), a registered memory file (S), or a plain
// byte range of a container. A container that is itself a memory range is looked at first and wins
// over the memory argument. Returns 1, or 0 with an empty buffer when the name is refused or does
// not fit.
int MakeChunkName(const char *fileName, char *buffer, size_t size, const void *memory,
                  int64_t offset, uint32_t chunkSize, int reference, const char *container)
{
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    const char *file = (fileName && fileName[0]) ? fileName : "x";
    lvChunkNameParts outer;
    bool haveContainer = container && container[0];
    bool outerParsed = haveContainer && IsChunkName(container) && SplitChunkName(container, &outer);
    if (haveContainer && IsChunkName(container) && !outerParsed) return 0;

    // The result is an absolute address, so the name can be opened without walking the containers.
    // With an outer range at 0x1000 of 100 bytes, offset 40 and 60 bytes give 0x1028; 61 bytes
    // would pass the outer end and are refused.
    if (outerParsed && outer.form == 'M') {
        // Nested memory range: address of the outer range plus the offset.
        if (offset < 0 || (uint64_t)offset + chunkSize > outer.size) return 0;
        int n = std::snprintf(buffer, size, ":::chunkM0x%" PRIx64 ":%u*%s?%s", outer.first + (uint64_t)offset,
                              chunkSize, file, container);
        if (!FitsInto(buffer, size, n)) return buffer[0] = 0, 0;
        return 1;
    }
    if (memory) {
        int n = std::snprintf(buffer, size, ":::chunkM0x%" PRIxPTR ":%u*%s?x", (uintptr_t)memory, chunkSize, file);
        if (!FitsInto(buffer, size, n)) return buffer[0] = 0, 0;
        return 1;
    }
    // An offset of -1 asks for the registered form, which carries only the reference. Its size is
    // written as 0 because ParseChunkName takes the real size from the node, which may grow after
    // the name was made.
    if (offset == -1) {
        int n = std::snprintf(buffer, size, ":::chunkS%d:0*%s?x", reference, file);
        if (!FitsInto(buffer, size, n)) return buffer[0] = 0, 0;
        return 1;
    }
    if (!haveContainer || offset < 0) return 0;
    // Summed in 64 bits, so the test against the 32-bit field further down sees the true value and
    // not a wrapped one.
    int64_t first = (int64_t)reference + offset;
    const char *target = container;
    // A range inside a range is flattened to the outermost file. With reference 0, offset 20 and
    // 50 bytes inside a range that starts at 1000 of "a.bin", the name says 1020:50 of "a.bin". A
    // container of the S form is not flattened; its whole name becomes the target.
    if (outerParsed && outer.form == 'R') {
        if ((uint64_t)offset + chunkSize > outer.size) return 0;
        first += (int64_t)outer.first;
        target = outer.container;
    }
    if (first < 0 || first > (int64_t)UINT32_MAX) return 0;
    int n = std::snprintf(buffer, size, ":::chunk%u:%u*%s?%s", (unsigned)first, chunkSize, file, target);
    if (!FitsInto(buffer, size, n)) return buffer[0] = 0, 0;
    return 1;
}

// Copies everything or nothing: a text that does not fit leaves an empty string, not a cut one. A
// length equal to size is refused since the terminator needs room. A null destination counts as
// success, which lets ParseChunkName's callers leave out parts they do not want.
static bool CopyBounded(char *out, size_t size, const char *text, size_t length)
{
    if (!out) return true;
    if (length >= size) {
        if (size) out[0] = 0;
        return false;
    }
    std::memcpy(out, text, length);
    out[length] = 0;
    return true;
}

// Takes a chunk name apart; each output may be null. The numbers and the node are written only
// after the text parts have fitted, but on failure a text buffer may already have been filled.
int ParseChunkName(const char *name, uint64_t *address, int64_t *offset, uint32_t *size,
                   char *fileName, size_t fileNameSize, char *container, size_t containerSize,
                   char *extension, size_t extensionSize, lvMemFile **node)
{
    lvChunkNameParts parts;
    if (!SplitChunkName(name, &parts)) return 0;
    uint64_t addr = 0;
    int64_t off = 0;
    uint32_t sz = parts.size;
    lvMemFile *found = nullptr;
    const char *cont = parts.container;
    switch (parts.form) {
    case 'M': {
        // In this form the number is an address. The offset is worked out only against an
        // enclosing memory range: 0x1028 inside a range at 0x1000 gives 40. With another container
        // it stays 0.
        addr = parts.first;
        lvChunkNameParts outer;
        if (IsChunkName(cont) && SplitChunkName(cont, &outer) && outer.form == 'M')
            off = (int64_t)(addr - outer.first);
        break;
    }
    case 'S':
        // The number is a registry reference here. A node that has been removed is no longer on
        // the list, so its old names stop parsing. The size comes from the node as it is now,
        // clamped to what 32 bits can hold.
        found = FindMemoryFile((int)(int64_t)parts.first);
        if (!found) return 0;
        sz = (uint32_t)std::min<int64_t>(found->size, UINT32_MAX);
        cont = "";
        break;
    default:
        // In a plain range the number is the offset within the container, and the address stays 0.
        off = (int64_t)parts.first;
        break;
    }
    if (!CopyBounded(fileName, fileNameSize, parts.fileName, parts.fileNameLength)) return 0;
    if (!CopyBounded(container, containerSize, cont, std::strlen(cont))) return 0;
    if (extension) {
        // Finds the last dot of the file part, so "a.tar.gz" gives ".gz" with its dot and a name
        // without a dot gives an empty string. The scan is bounded by fileNameLength rather than
        // by a terminator.
        const char *dot = nullptr;
        for (size_t i = 0; i < parts.fileNameLength; i++)
            if (parts.fileName[i] == '.') dot = parts.fileName + i;
        size_t len = dot ? (size_t)(parts.fileName + parts.fileNameLength - dot) : 0;
        if (!CopyBounded(extension, extensionSize, dot ? dot : "", len)) return 0;
    }
    if (address) *address = addr;
    if (offset) *offset = off;
    if (size) *size = sz;
    if (node) *node = found;
    return 1;
}

// ============================================================================
// Registered memory files
// ============================================================================

static int DefaultReferenceNode(lvMemFile *)
{
    // Stands in for the script registry with a plain counter: the numbers only have to differ for
    // FindMemoryFile to tell nodes apart.
    return Layer.nextReference++;
}

// Numbers from the local counter hold nothing, so there is nothing to give back.
static void DefaultReleaseReference(int)
{
}

// References already handed out are later released through whichever table is set then, so change
// the table while no memory file is registered. Null puts the local defaults back.
void SetMemFileRegistryHooks(const lvMemFileRegistryHooks *hooks)
{
    Layer.registry = hooks ? *hooks : DefaultRegistryHooks;
}

// Sees registered nodes only. A detached node has left the list, even while handles still keep its
// record.
lvMemFile *FindMemoryFile(int reference)
{
    for (lvMemFile *n = Layer.memFiles; n; n = n->next)
        if (n->ownReference == reference) return n;
    return nullptr;
}

// Registers a memory file and writes its openable name to outName. A writable file gets its own
// copy of the data; a read-only one borrows the caller's bytes and takes over dataReference. On
// failure nothing is registered and dataReference is not released, so the caller still holds it.
lvMemFile *AddMemoryFile(const char *fileName, int writable, const void *data, int64_t size,
                         int dataReference, char *outName, size_t outNameSize)
{
    const char *file = (fileName && fileName[0]) ? fileName : "x";
    if (size < 0) size = 0;
    size_t nameLen = std::strlen(file);
    // Record and name share one allocation, so freeing the node frees the name too.
    lvMemFile *node = (lvMemFile *)AllocMemory(sizeof(lvMemFile) + nameLen + 1, 1);
    if (!node) return nullptr;
    node->name = (char *)(node + 1);
    std::memcpy(node->name, file, nameLen + 1);
    node->writable = writable ? 1 : 0;
    node->size = size;
    if (writable) {
        // A new file with no data starts with a 64 KB buffer; one made from 100 bytes starts with
        // exactly 100 and grows at the first write past them.
        node->capacity = size ? size : 65536;
        node->data = (uint8_t *)AllocMemory((size_t)node->capacity, 1);
        if (!node->data) {
            FreeMemory(node);
            return nullptr;
        }
        if (data && size) std::memcpy(node->data, data, (size_t)size);
        node->dataReference = -1;
    } else {
        node->data = (uint8_t *)const_cast<void *>(data);
        node->capacity = size;
        node->dataReference = dataReference;
    }
    // The reference must exist before the name is built, because the name is made of it.
    node->ownReference = Layer.registry.ReferenceNode(node);
    char name[LV_PATH_SIZE];
    if (!MakeChunkName(file, name, sizeof name, nullptr, -1, 0, node->ownReference, nullptr) ||
        (outName && !CopyBounded(outName, outNameSize, name, std::strlen(name)))) {
        // The node is not linked yet, so undoing needs no walk through the list. The borrowed data
        // of a read-only node is left alone.
        Layer.registry.ReleaseReference(node->ownReference);
        if (node->writable) FreeMemory(node->data);
        FreeMemory(node);
        return nullptr;
    }
    lvMemFile **tail = &Layer.memFiles;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    return node;
}

// Writable nodes own their buffer; read-only ones borrow the script's data.
static void DropNodeData(lvMemFile *node)
{
    // A negative dataReference means there is no reference to give back. Clearing data, size and
    // capacity afterwards is what makes handles that are still open on the node read as an empty
    // file.
    if (node->writable) FreeMemory(node->data);
    else if (node->dataReference >= 0) Layer.registry.ReleaseReference(node->dataReference);
    node->data = nullptr;
    node->size = node->capacity = 0;
    node->dataReference = -1;
}

// Takes the file out of the registry and drops its bytes at once; only the record may live on. A
// detached node has been through here already, so a second call does nothing instead of releasing
// its reference twice.
void RemoveMemoryFile(lvMemFile *node)
{
    if (!node || node->detached) return;
    Layer.registry.ReleaseReference(node->ownReference);
    for (lvMemFile **p = &Layer.memFiles; *p; p = &(*p)->next) {
        if (*p == node) {
            *p = node->next;
            break;
        }
    }
    node->next = nullptr;
    // Must come before the record can be freed, since it reads the node to learn whether the bytes
    // are owned or borrowed.
    DropNodeData(node);
    // An open handle or a block still points at the record: it goes with the last of them.
    if (node->handles > 0 || node->blocks > 0) node->detached = 1;
    else FreeMemory(node);
}

// Only mapped blocks stand in the way of removal, as they use the bytes directly. Open handles do
// not count: they go through the node and find it empty.
int CheckMemoryFileFree(const lvMemFile *node)
{
    return node->blocks > 0 ? ERR_OBJINUSE : 0;
}

void MapMemoryFile(lvMemFile *node)
{
    node->blocks++;
}

void UnmapMemoryFile(lvMemFile *node)
{
    // The record is freed by whichever count reaches zero last, here or in ReleaseNode, and only
    // once RemoveMemoryFile has detached it. A node still registered survives a zero count.
    if (--node->blocks == 0 && node->handles == 0 && node->detached) FreeMemory(node);
}

// heldNode records the counted node whether the handle uses it directly or through a range window,
// so ReleaseNode needs no knowledge of the kind of handle.
static void HoldNode(lvVFile *f, lvMemFile *node)
{
    f->heldNode = node;
    node->handles++;
}

static void ReleaseNode(lvVFile *f)
{
    lvMemFile *node = f->heldNode;
    if (!node) return;
    // Cleared before the count drops, so the handle does not keep a pointer to a record that may
    // be freed on the next line.
    f->heldNode = nullptr;
    if (--node->handles == 0 && node->blocks == 0 && node->detached) FreeMemory(node);
}

// ============================================================================
// Live memory ranges
// ============================================================================

struct lvMemoryRange {
    lvMemoryRange *next;  // next range
    uint64_t start;       // first byte's address
    uint64_t size;        // bytes
};
// Newest first. OpenVFile and OpenRangeOfMemory consult this list before they read through an
// address taken from a name.
static lvMemoryRange *memoryRanges;

// Duplicates are not looked for: registering the same start twice makes two records, and each
// needs its own UnregisterMemoryRange.
int RegisterMemoryRange(const void *data, uint64_t size)
{
    lvMemoryRange *range = (lvMemoryRange *)AllocMemory(sizeof(lvMemoryRange), 1);
    if (!range) return ERR_MEM;
    range->start = (uint64_t)(uintptr_t)data;
    range->size = size;
    range->next = memoryRanges;
    memoryRanges = range;
    return 0;
}

// Matches on the start address alone and removes one record, the latest registered with that
// start. An unknown address is ignored. Call it when the memory goes, or names pointing there
// would still pass IsLiveMemoryRange.
void UnregisterMemoryRange(const void *data)
{
    uint64_t start = (uint64_t)(uintptr_t)data;
    for (lvMemoryRange **p = &memoryRanges; *p; p = &(*p)->next) {
        if ((*p)->start == start) {
            lvMemoryRange *gone = *p;
            *p = gone->next;
            FreeMemory(gone);
            return;
        }
    }
}

// The bytes must lie within a single registered range; two adjoining ranges do not add up. Working
// with differences instead of address + size keeps large values from wrapping. For a range at
// 0x1000 of 100 bytes, address 0x1028 leaves 60: a size of 60 passes, 61 does not.
bool IsLiveMemoryRange(uint64_t address, uint64_t size)
{
    if (address == 0) return false;
    for (const lvMemoryRange *r = memoryRanges; r; r = r->next)
        if (address >= r->start && address - r->start <= r->size && size <= r->size - (address - r->start))
            return true;
    return false;
}

// Frees the records, not the memory they describe. From then on names of the M form no longer
// open.
void FreeMemoryRanges()
{
    while (lvMemoryRange *r = memoryRanges) {
        memoryRanges = r->next;
        FreeMemory(r);
    }
}

// Ends because RemoveMemoryFile unlinks the head each time, even if a handle or block still keeps
// its record.
void FreeAllMemoryFiles()
{
    while (Layer.memFiles) RemoveMemoryFile(Layer.memFiles);
}

// ============================================================================
// Search paths
// ============================================================================

static lvSearchPath *NewSearchPath(const char *path)
{
    // Node and text share one allocation, so one FreeMemory releases both.
    size_t n = std::strlen(path);
    lvSearchPath *node = (lvSearchPath *)AllocMemory(sizeof(lvSearchPath) + n + 1, 1);
    if (!node) return nullptr;
    node->path = (char *)(node + 1);
    std::memcpy(node->path, path, n + 1);
    return node;
}

// Hands out the live list, not a copy. Its nodes stay valid until ReplaceSearchPath or
// FreeSearchPaths frees them.
lvSearchPath *GetSearchPaths()
{
    return Layer.searchPaths;
}

// New paths go to the end, so OpenInSearchPaths tries them after the ones already there.
int AppendSearchPath(const char *path)
{
    lvSearchPath *node = NewSearchPath(path);
    if (!node) return ERR_MEM;
    lvSearchPath **tail = &Layer.searchPaths;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    return 0;
}

// The new node takes the old one's place in the search order, and the old pointer is invalid after
// success. Since the text is copied first, path may even point into the old node. If old is not on
// the list, the new node is freed and the result is ERR_MEM as well.
int ReplaceSearchPath(lvSearchPath *old, const char *path)
{
    lvSearchPath *node = NewSearchPath(path);
    if (!node) return ERR_MEM;
    for (lvSearchPath **p = &Layer.searchPaths; *p; p = &(*p)->next) {
        if (*p == old) {
            node->next = old->next;
            *p = node;
            FreeMemory(old);
            return 0;
        }
    }
    FreeMemory(node);
    return ERR_MEM;
}

void FreeSearchPaths()
{
    while (lvSearchPath *n = Layer.searchPaths) {
        Layer.searchPaths = n->next;
        FreeMemory(n);
    }
}

// ============================================================================
// Default adapter and loader lists, adapter-setup phase
// ============================================================================

static int CopyList(char *buffer, size_t size, const char *list)
{
    // A list that does not fit gives 0 and an empty buffer, not the beginning of the list.
    return CopyBounded(buffer, size, list, std::strlen(list)) ? 1 : 0;
}

// Kinds run from 0 to 2. Null stores an empty string, which the default scan takes as "default".
int SetDefaultAdapter(int kind, const char *list)
{
    if (kind < 0 || kind > 2) return ERR_WRONGUSAGE;
    // The length is capped first because CopyBounded refuses a text that is too long. A list of
    // 300 characters is therefore stored as its first 255.
    CopyBounded(Layer.defaultAdapters[kind], 256, list ? list : "", std::min<size_t>(list ? std::strlen(list) : 0, 255));
    return 0;
}

// Works like SetDefaultAdapter, with kinds 0 to 5.
int SetDefaultLoader(int kind, const char *list)
{
    if (kind < 0 || kind > 5) return ERR_WRONGUSAGE;
    CopyBounded(Layer.defaultLoaders[kind], 256, list ? list : "", std::min<size_t>(list ? std::strlen(list) : 0, 255));
    return 0;
}

// A kind out of range returns 0 without touching the buffer, while a list that does not fit
// returns 0 and empties it.
int CopyDefaultAdapter(char *buffer, size_t size, int kind)
{
    if (kind < 0 || kind > 2) return 0;
    return CopyList(buffer, size, Layer.defaultAdapters[kind]);
}

int CopyDefaultLoader(char *buffer, size_t size, int kind)
{
    if (kind < 0 || kind > 5) return 0;
    return CopyList(buffer, size, Layer.defaultLoaders[kind]);
}

int InAdapterSetupPhase()
{
    return Layer.adapterSetupPhase;
}

void SetAdapterSetupPhase(int on)
{
    Layer.adapterSetupPhase = on ? 1 : 0;
}

// ============================================================================
// Memory windows
// ============================================================================

static lvMemFile *NewWindow(uint8_t *data, int64_t size, const char *name)
{
    // A window reuses the memory-file record but is not put on the registry list. Record and name
    // are one block, freed by the handle that has windowOwned set; the bytes belong to someone
    // else.
    size_t n = std::strlen(name);
    lvMemFile *w = (lvMemFile *)AllocMemory(sizeof(lvMemFile) + n + 1, 1);
    if (!w) return nullptr;
    w->name = (char *)(w + 1);
    std::memcpy(w->name, name, n + 1);
    w->data = data;
    w->size = size;
    w->capacity = size;
    w->dataReference = -2; // borrowed memory: neither owned nor referenced
    return w;
}

// The bytes of a window and their count; a range window of a registered file
// reads through the node, whose buffer may have moved since the open.
static uint8_t *WindowBytes(lvVFile *f, int64_t *size)
{
    lvMemFile *w = f->window;
    // The address is worked out again at each call because WindowWrite may have moved the parent's
    // buffer. The size is cut to what the parent still has: a window of 50 bytes at offset 20
    // shows 20 bytes when the parent shrinks to 40, and none when it shrinks to 10.
    if (f->windowParent) {
        if (!f->windowParent->data) return *size = 0, nullptr;
        int64_t avail = f->windowParent->size - f->windowParentOffset;
        *size = std::max<int64_t>(0, std::min(w->size, avail));
        return f->windowParent->data + f->windowParentOffset;
    }
    *size = w->size;
    return w->data;
}

static int64_t WindowRead(lvVFile *f, void *buffer, int64_t length)
{
    int64_t size;
    uint8_t *bytes = WindowBytes(f, &size);
    // This test also covers a removed file, whose bytes are null and whose size is 0, so memcpy is
    // not reached with a null source.
    if (length <= 0 || f->position >= size) return 0;
    int64_t n = std::min(length, size - f->position);
    std::memcpy(buffer, bytes + f->position, (size_t)n);
    f->position += n;
    return n;
}

// The most a writable memory file holds: its size travels in names as a 32-bit number.
static const int64_t kMemFileLimit = 0x7FFFFFFF;

// A handle that writes into its memory: opened to write, on a writable node of its own.
static bool WritesIntoWindow(const lvVFile *f)
{
    // A detached node is excluded because its buffer is gone. Writing would give it a new one, and
    // ReleaseNode frees only the record.
    return (f->openFlags & (LV_VF_WRITE | LV_VF_UPDATE)) && f->window->writable && !f->windowParent &&
           !f->window->detached;
}

// Only handles opened to write may write, and only into a writable node; the
// buffer grows in 64 KB steps. A write behind the end (after a seek past it) fills
// the gap with zeros.
static int64_t WindowWrite(lvVFile *f, const void *buffer, int64_t length)
{
    lvMemFile *w = f->window;
    if (length <= 0 || !WritesIntoWindow(f)) return 0;
    // Written as a subtraction so that a huge length cannot overflow the sum. A write that would
    // pass the limit is refused whole, not cut short.
    if (length > kMemFileLimit - f->position) return 0;
    int64_t end = f->position + length;
    if (end > w->capacity) {
        // Adds whole 64 KB steps to the present capacity, enough to reach end. With a capacity of
        // 100 and an end of 150 the missing 50 bytes round up to one step, giving 65636.
        int64_t capacity = w->capacity + (end - w->capacity + 65535) / 65536 * 65536;
        uint8_t *grown = (uint8_t *)AllocMemory((size_t)capacity, 1);
        // The old buffer is still in place here, so a failed allocation leaves file and position
        // as they were.
        if (!grown) return 0;
        if (w->size) std::memcpy(grown, w->data, (size_t)w->size);
        FreeMemory(w->data);
        w->data = grown;
        w->capacity = capacity;
    }
    // Bytes beyond the size may be left from earlier content, as reopening to write resets the
    // size without clearing the buffer. With size 10 and position 20, bytes 10 to 19 are cleared.
    if (f->position > w->size) std::memset(w->data + w->size, 0, (size_t)(f->position - w->size));
    std::memcpy(w->data + f->position, buffer, (size_t)length);
    f->position = end;
    if (end > w->size) w->size = end;
    return length;
}

// A place before the start is refused; a window that is only read stops at its end,
// while one written may be sought past it, as a plain file opened to write.
static int64_t WindowSeek(lvVFile *f, int64_t offset, int origin)
{
    // Origin 0 counts from the current position, 1 from the start, 2 from the end. The result is
    // the position before the move, or -1, so a seek by 0 from origin 0 just asks where the handle
    // stands.
    int64_t size;
    WindowBytes(f, &size);
    int64_t old = f->position;
    int64_t target;
    switch (origin) {
    case 0: target = f->position; break;
    case 1: target = 0; break;
    case 2: target = size; break;
    default: return -1;
    }
    // The checked addition catches offsets near the ends of the 64-bit range, which would
    // otherwise wrap to a place that looks valid.
    if (__builtin_add_overflow(target, offset, &target) || target < 0) return -1;
    if (target > size) {
        // In a window of 100 bytes, a seek to 150 lands on 100 for a reader. A writer really goes
        // to 150, and WindowWrite fills the gap when bytes arrive.
        if (!WritesIntoWindow(f)) target = size;
        else if (target > kMemFileLimit) return -1;
    }
    f->position = target;
    return old;
}

// ============================================================================
// Open and close
// ============================================================================

// Opens "SYSROOT:" names against the search paths in order.
static lvOsFile *OpenInSearchPaths(const char *rest, int flags)
{
    // The first path under which the file opens wins. A path too long for the buffer is passed
    // over, so the later ones still get their turn.
    for (lvSearchPath *s = Layer.searchPaths; s; s = s->next) {
        char joined[LV_PATH_SIZE];
        if (!CopyBounded(joined, sizeof joined, s->path, std::strlen(s->path))) continue;
        // Compares the length gained with that of the wanted part: a shorter gain means the join
        // was cut, and the cut name could belong to a different file.
        size_t before = std::strlen(joined);
        if (!AppendPathPart(joined, rest, sizeof joined) ||
            std::strlen(joined) - before < std::strlen(rest)) continue; // cut: another name
        if (lvOsFile *os = OpenOsFile(joined, flags & 0x27)) return os;
    }
    return nullptr;
}

// A range whose container is itself a memory name: a read-only window on it.
static bool OpenRangeOfMemory(lvVFile *f, int64_t offset, uint32_t size, const char *container)
{
    uint64_t address = 0;
    uint32_t outerSize = 0;
    lvMemFile *node = nullptr;
    // The container yields either an address (M) or a registered node (S), and its present size
    // bounds the range.
    if (!ParseChunkName(container, &address, nullptr, &outerSize, nullptr, 0, nullptr, 0, nullptr, 0, &node))
        return false;
    if (offset < 0 || (uint64_t)offset + size > outerSize) return false;
    // A node found in the registry vouches for its own bytes. An address comes from the text of a
    // name and must lie in a live range.
    if (!node && !IsLiveMemoryRange(address + (uint64_t)offset, size)) return false;
    // With a node the base stays null, because WindowBytes finds the bytes through windowParent
    // and the offset.
    uint8_t *base = node ? nullptr : (uint8_t *)(uintptr_t)address + offset;
    f->window = NewWindow(base, size, container);
    if (!f->window) return false;
    f->windowOwned = 1;
    f->windowParent = node;
    f->windowParentOffset = offset;
    return true;
}

// The order decides when several flags are set: write wins over update, and update over read, so
// read with update gives 2.
static int AdapterOpenMode(int flags)
{
    if (flags & LV_VF_WRITE) return 1;
    if (flags & LV_VF_UPDATE) return 2;
    if (flags & LV_VF_READ) return 4;
    return 0;
}

// Offers the name to the file adapters of the list; true when one opened it.
static bool OpenThroughAdapters(lvVFile *f, const char *name, int flags, const char *list, const void *userTags,
                                bool chunk, const char *chunkFile, const char *container, int64_t offset,
                                uint32_t size)
{
    lvAdapterScan scan;
    BeginAdapterScan(&scan, list, LV_PLUGINCAPS_FILEADAPTER, 2);
    int mode = AdapterOpenMode(flags);
    // Names reach adapters as UTF-8; the plug-in interface converts for adapters
    // that ask for ISO-8859-1 when it lands.
    while (int kind = NextAdapter(&scan)) {
        // Only plug-in adapters (kind 3) are asked here. The default scan yields just 1 and 2, so
        // without a plug-in manager this loop opens nothing and OpenVFile goes on.
        if (kind != 3 || !scan.current || !scan.current->FOpen) continue;
        const lvFileAdapter *a = scan.current;
        if (chunk && !(a->chunkSupport & 1)) continue;
        bool preset = (flags & LV_VF_STATEFLAGS) ? (flags & LV_VF_STREAMFLAG4) : !(flags & LV_VF_EMULATESEEK);
        // Set again for each adapter, since one that refused the name may have written to it
        // through tag 1.
        f->streamFlags = preset ? 4 : 0;
        // Eight slots are enough: a file range with user tags fills the most, six tags and the
        // terminator. Tags 1 and 7 point into the handle itself, so the adapter can leave its
        // flags and its word there.
        lvAdapterTag tags[8];
        int t = 0;
        tags[t++] = {1, (intptr_t)&f->streamFlags};
        tags[t++] = {7, (intptr_t)&f->adapterWord};
        if (chunk) {
            if (f->window) {
                tags[t++] = {5, (intptr_t)f->window->data};
            } else {
                tags[t++] = {2, (intptr_t)container};
                tags[t++] = {3, (intptr_t)offset};
            }
            tags[t++] = {4, (intptr_t)size};
        }
        if (userTags) tags[t++] = {6, (intptr_t)userTags};
        tags[t] = {0, 0};
        const char *offered = chunk ? (f->window ? f->window->name : chunkFile) : name;
        void *stream = a->FOpen(offered, mode, tags);
        // From here on the handle belongs to the adapter. A window of its own is freed; a
        // registered node is merely forgotten, which needs no count since HoldNode has not run
        // yet.
        if (stream) {
            f->adapter = a;
            f->stream = stream;
            if (f->windowOwned) FreeMemory(f->window);
            f->window = nullptr;
            f->windowOwned = 0;
            f->windowParent = nullptr;
            return true;
        }
    }
    // Clears the preset, so a handle that goes on to a window or the platform does not report
    // flags meant for an adapter.
    f->streamFlags = 0;
    return false;
}

// Frees the handle and what it holds, but does not close a stream. CloseVFile and CommitVFile must
// deal with the stream first.
static void FreeHandle(lvVFile *f)
{
    ReleaseNode(f);
    if (f->windowOwned) FreeMemory(f->window);
    FreeMemory(f);
}

// Settles the name in a fixed order: search-path names, then chunk names with their memory
// windows, then the adapters, then the platform. A window is prepared before the adapters are
// asked, because it is what they are offered. Each refusal goes through FreeHandle, which copes
// with a handle only partly set up.
lvVFile *OpenVFile(const char *name, int flags, const char *adapterList, const void *userTags)
{
    if (!name) return nullptr;
    lvVFile *f = (lvVFile *)AllocMemory(sizeof(lvVFile), 1);
    if (!f) return nullptr;
    f->openFlags = flags;

    // These names go straight to the search paths; neither the adapter list nor the chunk forms
    // are looked at.
    if (std::strncmp(name, "SYSROOT:", 8) == 0) {
        lvOsFile *os = OpenInSearchPaths(name + 8, flags);
        if (!os) return FreeHandle(f), nullptr;
        f->stream = os;
        f->chunkName = 1;
        return f;
    }

    bool chunk = IsChunkName(name);
    char chunkFile[LV_PATH_SIZE] = "";
    char container[LV_PATH_SIZE] = "";
    int64_t offset = 0;
    uint32_t size = 0;
    bool rangeOfMemory = false;
    if (chunk) {
        uint64_t address = 0;
        lvMemFile *node = nullptr;
        if (!ParseChunkName(name, &address, &offset, &size, chunkFile, sizeof chunkFile, container,
                            sizeof container, nullptr, 0, &node))
            return FreeHandle(f), nullptr;
        // The prefix ":::chunk" is eight characters long, so index 8 holds the form letter: 'M' in
        // ":::chunkM0x1000:64*x?x". A plain range has a digit there.
        char form = name[8];
        if (form == 'M') {
            if (flags & (LV_VF_WRITE | LV_VF_UPDATE)) return FreeHandle(f), nullptr;
            // A script can write any address into a name: only ranges the runtime handed
            // out and that are still alive are files.
            if (!IsLiveMemoryRange(address, size)) return FreeHandle(f), nullptr;
            f->window = NewWindow((uint8_t *)(uintptr_t)address, size, container);
            if (!f->window) return FreeHandle(f), nullptr;
            f->windowOwned = 1;
        } else if (form == 'S') {
            // The node is set here, because ParseChunkName fails for an S name whose reference is
            // not found.
            if (!node->writable && (flags & (LV_VF_WRITE | LV_VF_UPDATE))) return FreeHandle(f), nullptr;
            f->window = node;
        } else if (IsChunkName(container)) {
            // The container is a chunk name as well, so the range lies in memory: it can only be
            // read, and it must fit into the outer range.
            if ((flags & (LV_VF_WRITE | LV_VF_UPDATE)) || !OpenRangeOfMemory(f, offset, size, container))
                return FreeHandle(f), nullptr;
            rangeOfMemory = true;
        }
    }

    if ((flags & LV_VF_ADAPTERS) &&
        OpenThroughAdapters(f, name, flags, adapterList, userTags, chunk, chunkFile, container, offset, size)) {
        f->chunkName = 1;
        return f;
    }
    // Plain files arrive here, and so do ranges of a plain file, whose whole chunk name is passed
    // to OpenOsFile. The platform opens them only if the list admits "inbuilt".
    if (!f->window && !rangeOfMemory) {
        if (!AdapterListAccepts(adapterList, "inbuilt", 1)) return FreeHandle(f), nullptr;
        // Replacing applies only when the file is written anew. An update needs the old content,
        // so it works on the file directly; the no-sync flag counts only together with replacing.
        const bool replace = (flags & LV_VF_REPLACE) && (flags & LV_VF_WRITE) && !(flags & LV_VF_UPDATE);
        lvOsFile *os = OpenOsFile(name, (flags & 0x27) | (replace ? LVOS_OPEN_REPLACE : 0) |
                                            (replace && (flags & LV_VF_NOSYNC) ? LVOS_OPEN_NOSYNC : 0));
        if (!os) return FreeHandle(f), nullptr;
        // The file beside the one it replaces goes at any end of the run that comes first.
        if (os->replaces[0] && KeepTempFile(os->name) != 0) {
            // If the temporary file could not be recorded, the open fails as a whole rather than
            // going on without that cleanup.
            CloseOsFile(os);
            return FreeHandle(f), nullptr;
        }
        f->stream = os;
    }
    // Writing makes the file anew, as it does a plain file: what the node held before is
    // no part of it (updating keeps it).
    if (f->window && !f->windowOwned && (flags & LV_VF_WRITE) && !(flags & LV_VF_UPDATE)) f->window->size = 0;
    // The handle reads the registered node's bytes: the node must outlive it.
    if (lvMemFile *node = f->windowParent ? f->windowParent : (f->window && !f->windowOwned ? f->window : nullptr))
        HoldNode(f, node);
    f->chunkName = 1;
    return f;
}

// Non-zero means the close went well; null gives 0. An adapter without FClose and a memory window
// count as closed. The handle is freed even when the close fails.
int CloseVFile(lvVFile *file)
{
    if (!file) return 0;
    int result;
    if (file->adapter) {
        result = file->adapter->FClose ? file->adapter->FClose(file->stream) : 1;
    } else if (file->window) {
        result = 1;
    } else {
        lvOsFile *os = (lvOsFile *)file->stream;
        // The name is saved first because the platform handle is gone after CloseOsFile. The entry
        // made by KeepTempFile is dropped only after the close.
        char beside[LV_PATH_SIZE] = "";
        if (os->replaces[0]) std::memcpy(beside, os->name, sizeof beside);
        result = CloseOsFile(os);
        if (beside[0]) ForgetTempFile(beside);
    }
    FreeHandle(file);
    return result;
}

int AbandonVFile(lvVFile *file)
{
    if (!file) return 0;
    const lvOsFile *os = file->adapter || file->window ? nullptr : (const lvOsFile *)file->stream;
    // Worked out before CloseVFile, which frees both handles. The result tells the caller whether
    // a plain file was being replaced or written in place.
    const bool beside = os && (os->replaces[0] || os->inPlace);
    CloseVFile(file);
    return beside;
}

// Finishes a written file and returns an error code, 0 for success, the reverse of CloseVFile.
// Adapter handles, windows and files that replace nothing are simply closed, with a failed close
// turned into ERR_WRITE.
int CommitVFile(lvVFile *file)
{
    if (!file) return ERR_WRITE;
    lvOsFile *os = file->adapter || file->window ? nullptr : (lvOsFile *)file->stream;
    if (!os || (!os->replaces[0] && !os->inPlace)) return CloseVFile(file) ? 0 : ERR_WRITE;
    char beside[LV_PATH_SIZE];
    std::memcpy(beside, os->name, sizeof beside);
    // CommitOsFile takes the place of CloseOsFile here, so only the handle remains to be freed.
    int code = CommitOsFile(os);
    ForgetTempFile(beside);
    FreeHandle(file);
    return code;
}

// ============================================================================
// Data operations
// ============================================================================

static int64_t AdapterRead(lvVFile *f, void *buffer, int64_t length)
{
    if (!f->adapter->FRead || length <= 0) return 0;
    int64_t total = 0;
    uint8_t *out = (uint8_t *)buffer;
    while (total < length) {
        // Adapters count in int, so a long request goes out in pieces of at most 1 GB; 3 GB takes
        // three calls. A piece that comes back short ends the loop, and the bytes read so far are
        // returned even if the last call failed.
        int chunk = (int)std::min<int64_t>(length - total, 0x40000000);
        int n = f->adapter->FRead(f->stream, out + total, chunk);
        if (n <= 0) break;
        total += n;
        if (n < chunk) break;
    }
    return total;
}

static int64_t AdapterWrite(lvVFile *f, const void *buffer, int64_t length)
{
    if (!f->adapter->FWrite || length <= 0) return 0;
    int64_t total = 0;
    const uint8_t *in = (const uint8_t *)buffer;
    while (total < length) {
        // The same splitting as in AdapterRead. The result can be less than length, so callers
        // must compare the two to notice a failed write.
        int chunk = (int)std::min<int64_t>(length - total, 0x40000000);
        int n = f->adapter->FWrite(f->stream, in + total, chunk);
        if (n <= 0) break;
        total += n;
        if (n < chunk) break;
    }
    return total;
}

// The adapter is tested first, then the window; with neither set, stream is the platform's file.
// The other data operations follow the same order.
int64_t ReadVFile(lvVFile *file, void *buffer, int64_t length)
{
    if (file->adapter) return AdapterRead(file, buffer, length);
    if (file->window) return WindowRead(file, buffer, length);
    if (length <= 0) return 0;
    return (int64_t)ReadOsFileBlock((lvOsFile *)file->stream, buffer, (size_t)length);
}

// Only platform files make the distinction; adapters and windows take the ordinary path.
int64_t ReadVFileUnbuffered(lvVFile *file, void *buffer, int64_t length)
{
    if (file->adapter || file->window) return ReadVFile(file, buffer, length);
    if (length <= 0) return 0;
    return (int64_t)ReadOsFile((lvOsFile *)file->stream, buffer, (size_t)length);
}

int ReadVFileByte(lvVFile *file)
{
    // Returns the byte, or -1 when none is left or the adapter has no FGetC.
    if (file->adapter) return file->adapter->FGetC ? file->adapter->FGetC(file->stream) : -1;
    if (file->window) {
        uint8_t b;
        return WindowRead(file, &b, 1) == 1 ? b : -1;
    }
    return GetCOsFile((lvOsFile *)file->stream);
}

int64_t WriteVFile(lvVFile *file, const void *buffer, int64_t length)
{
    if (file->adapter) return AdapterWrite(file, buffer, length);
    if (file->window) return WindowWrite(file, buffer, length);
    if (length <= 0) return 0;
    return (int64_t)WriteOsFileBlock((lvOsFile *)file->stream, buffer, (size_t)length);
}

int64_t WriteVFileUnbuffered(lvVFile *file, const void *buffer, int64_t length)
{
    if (file->adapter || file->window) return WriteVFile(file, buffer, length);
    if (length <= 0) return 0;
    return (int64_t)WriteOsFile((lvOsFile *)file->stream, buffer, (size_t)length);
}

int WriteVFileByte(lvVFile *file, int byte)
{
    // The adapter must answer exactly 1 for the byte to count as written; other values give 0.
    if (file->adapter) return file->adapter->FPutC ? file->adapter->FPutC(file->stream, byte) == 1 : 0;
    if (file->window) {
        uint8_t b = (uint8_t)byte;
        return WindowWrite(file, &b, 1) == 1;
    }
    return PutCOsFile((lvOsFile *)file->stream, byte);
}

// Skips bytes of an unseekable stream by reading them through a fixed buffer.
static bool SkipAdapterBytes(lvVFile *f, int64_t count)
{
    // Skipping 40000 bytes takes reads of 16384, 16384 and 7232. If the stream ends early the
    // result is false, and the position stays where reading stopped.
    uint8_t block[16384];
    while (count > 0) {
        int64_t want = std::min<int64_t>(count, sizeof block);
        if (AdapterRead(f, block, want) != want) return false;
        count -= want;
    }
    return true;
}

static int64_t AdapterSeek(lvVFile *f, int64_t offset, int origin)
{
    const lvFileAdapter *a = f->adapter;
    if (!a->FSeek) return -1;
    // Asking for the position and rewinding to the start are passed on even for an unseekable
    // stream; the emulation below is built from these two.
    bool direct = !(f->streamFlags & LV_STREAM_UNSEEKABLE) || (offset == 0 && (origin == 0 || origin == 1));
    if (direct) return a->FSeek(f->stream, offset, origin);
    // Emulation must have been asked for at the open. The end is out of reach for it, since the
    // length is not known without reading.
    if (!(f->openFlags & LV_VF_EMULATESEEK) || origin == 2) return -1;
    int64_t current = a->FSeek(f->stream, 0, 0);
    if (current < 0) return -1;
    int64_t target = (origin == 1) ? offset : current + offset;
    if (target < 0) return -1;
    int64_t skip;
    // Going back means rewinding and reading forward again. From 500, a target of 200 rewinds and
    // skips 200 bytes; a target of 700 just skips the 200 in between.
    if (target < current) {
        if (a->FSeek(f->stream, 0, 1) < 0) return -1;
        skip = target;
    } else {
        skip = target - current;
    }
    if (!SkipAdapterBytes(f, skip)) return -1;
    return current;
}

int64_t SeekVFile(lvVFile *file, int64_t offset, int origin)
{
    if (file->adapter) return AdapterSeek(file, offset, origin);
    if (file->window) return WindowSeek(file, offset, origin);
    return SeekOsFile((lvOsFile *)file->stream, offset, origin);
}

int FlushVFile(lvVFile *file)
{
    if (file->adapter) return file->adapter->FFlush ? file->adapter->FFlush(file->stream) : 1;
    if (file->window) return 1;
    return FlushOsFile((lvOsFile *)file->stream);
}

// Flushes first, so that the size and position noted include bytes still buffered. The seek by 0
// only asks for the position.
int MarkVFile(lvVFile *file, lvVFileMark *mark)
{
    if (!FlushVFile(file)) return 0;
    mark->size = GetVFileSize(file);
    mark->position = SeekVFile(file, 0, 0);
    return 1;
}

int RollBackVFile(lvVFile *file, const lvVFileMark *mark)
{
    // A mark inside the file is refused: writes from there may have replaced old bytes, and
    // cutting the end would not bring those back.
    if (file->adapter || file->window || mark->position < mark->size) return 0;
    // A mark taken past the end (after a seek there) cuts at the end and goes back there.
    lvOsFile *os = (lvOsFile *)file->stream;
    if (!RollBackOsFile(os, mark->size, mark->size)) return 0;
    // For a size of 100 and a position of 120, the file is cut at 100 and the position then set to
    // 120 again.
    return mark->position == mark->size || SeekOsFile(os, mark->position, 1) >= 0;
}

int IsVFileEof(lvVFile *file)
{
    if (file->adapter) return file->adapter->FEof ? file->adapter->FEof(file->stream) : 0;
    if (file->window) {
        int64_t size;
        WindowBytes(file, &size);
        // True as soon as the position reaches the end, without a failed read first; an empty
        // window is at its end from the start.
        return file->position >= size;
    }
    lvOsFile *os = (lvOsFile *)file->stream;
    if (os->standardFlag) return os->stream ? std::feof(os->stream) != 0 : 1;
    return os->position >= os->size;
}

// ============================================================================
// Information
// ============================================================================

// Local 1 January 1978 00:00:00: what objects report whose dates nobody knows.
lvFileDate GetDefaultFileDate()
{
    return lvFileDate{0, 0, 0, 1, 0, 1978};
}

// Run before an adapter's FStat, so that fields the adapter leaves alone read as zero and its
// unknown dates as the default date.
static void PresetAdapterStat(lvAdapterStat *stat)
{
    std::memset(stat, 0, sizeof *stat);
    stat->lastWrite = stat->lastAccess = stat->creation = GetDefaultFileDate();
}

void AdapterStatToFileInfo(const lvAdapterStat *stat, lvFileInfo *info)
{
    std::memset(info, 0, sizeof *info);
    info->isDirectory = stat->type == 1;
    // Joins the two 32-bit halves; the cast comes before the shift so the high half is not lost.
    // High 1 and low 5 give 4294967301.
    info->size = (int64_t)(((uint64_t)stat->sizeHigh << 32) | stat->sizeLow);
    info->attributes = stat->attributes;
    if (stat->comment) CopyBounded(info->comment, sizeof info->comment, stat->comment,
                                   std::min<size_t>(std::strlen(stat->comment), sizeof info->comment - 1));
    DateToFileTime(&stat->creation, info, 0);
    DateToFileTime(&stat->lastAccess, info, 1);
    DateToFileTime(&stat->lastWrite, info, 2);
    info->adapterWordA = stat->adapterWordA;
    info->adapterWordB = stat->adapterWordB;
    // Only the pointer is taken over, so the path lasts no longer than the adapter's own text.
    info->fullPath = stat->fullPath;
}

// Returns 1 with the record filled, or 0 when the adapter cannot describe the object. For a
// window, fullPath points at the name inside its record and is good only while that record lives.
int ExamineVFile(lvVFile *file, lvFileInfo *info)
{
    if (file->adapter) {
        if (!file->adapter->FStat) return 0;
        lvAdapterStat stat;
        PresetAdapterStat(&stat);
        if (!file->adapter->FStat(file->stream, &stat, nullptr)) return 0;
        AdapterStatToFileInfo(&stat, info);
        return 1;
    }
    if (file->window) {
        int64_t size;
        WindowBytes(file, &size);
        std::memset(info, 0, sizeof *info);
        info->size = size;
        info->attributes = 15;
        info->fullPath = file->window->name;
        lvFileDate date = GetDefaultFileDate();
        for (int i = 0; i < 3; i++) DateToFileTime(&date, info, i);
        return 1;
    }
    return StatOpenFile((lvOsFile *)file->stream, info);
}

// An adapter's size comes from its FStat. 0 may therefore mean an empty file or one whose size the
// adapter does not tell.
int64_t GetVFileSize(lvVFile *file)
{
    if (file->adapter) {
        lvFileInfo info;
        return ExamineVFile(file, &info) ? info.size : 0;
    }
    if (file->window) {
        int64_t size;
        WindowBytes(file, &size);
        return size;
    }
    return GetOsFileSize((lvOsFile *)file->stream);
}

const char *GetVFileAdapterName(lvVFile *file)
{
    return file->adapter ? file->adapter->name : nullptr;
}

int IsVFileUnseekable(lvVFile *file)
{
    return (file->streamFlags & LV_STREAM_UNSEEKABLE) ? 1 : 0;
}

int GetVFileStreamFlags(lvVFile *file)
{
    return file->streamFlags;
}

// Returns 0 when there is no path or when it does not fit. The text is copied out, so it may
// outlive the handle.
int GetVFileFullPath(lvVFile *file, char *buffer, size_t size)
{
    lvFileInfo info;
    if (!ExamineVFile(file, &info) || !info.fullPath || !info.fullPath[0]) return 0;
    return CopyBounded(buffer, size, info.fullPath, std::strlen(info.fullPath)) ? 1 : 0;
}

// Finds out by really opening the name for reading and closing it again. Chunk names are reported
// as served by an adapter without being opened, so a bad one is not noticed here. If the open
// fails, the name becomes the argument of the error message.
int CheckFileAdapterUse(const char *name, const char *adapterList, const void *userTags, int *usesAdapter)
{
    if (IsChunkName(name)) {
        *usesAdapter = 1;
        return 0;
    }
    lvVFile *f = OpenVFile(name, LV_VF_READ | LV_VF_ADAPTERS, adapterList, userTags);
    if (!f) {
        SetErrorStringArg(name);
        return ERR_READFILE;
    }
    *usesAdapter = f->adapter != nullptr;
    CloseVFile(f);
    return 0;
}

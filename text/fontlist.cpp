// fontlist.cpp - the list of font files on the system: the scan of the font
// directories, the name-table reader, the lookup of a file by family, weight
// and slant, and the extra font directories. Every count, offset and length
// read from a file is checked against the file's size: a damaged face is
// passed over.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "text/lvfont.h"
#include "text/lvtruetype.h"

// Builds and searches the list of font faces that hangs from lvFontManager. FindFontFile calls
// BuildFontList, which scans the added directories, then "Fonts", then the system's files; each
// file is read whole, split into faces by its extension, named from its name table and appended by
// AppendEntry. The scan order matters, because the first entry with a given full name wins. Adding
// a directory drops the list, and the next lookup builds it again. A face inside a collection is
// copied out into a temporary font file before its path is returned.
static uint32_t Be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | p[2] << 8 | p[3]; }
static uint16_t Be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
// True when [offset, offset + length) lies inside size bytes.
static bool Inside(size_t size, uint64_t offset, uint64_t length) { return offset <= size && length <= size - offset; }

// Returns 1 for a weight word, 2 for a slant word and 0 for an unknown one, in which case *value
// is left unset. The word need not be terminated: "Bold Italic" with length 4 gives kind 1 and
// value 200.
int StyleWordValue(const char *word, size_t length, int *value)
{
    static const struct { const char *word; int kind, value; } kWords[] = {
        {"Thin", 1, 0}, {"Extralight", 1, 40}, {"Extra-light", 1, 40}, {"Ultralight", 1, 40},
        {"Ultra-light", 1, 40}, {"Light", 1, 50}, {"Book", 1, 75}, {"Normal", 1, 80}, {"Regular", 1, 80},
        {"Medium", 1, 100}, {"Semibold", 1, 180}, {"Semi-bold", 1, 180}, {"Semi", 1, 180}, {"Demibold", 1, 180},
        {"Demi-bold", 1, 180}, {"Demi", 1, 180}, {"Bold", 1, 200}, {"Extrabold", 1, 205}, {"Extra-bold", 1, 205},
        {"Ultrabold", 1, 205}, {"Ultra-bold", 1, 205}, {"Heavy", 1, 210}, {"Black", 1, 210},
        {"Extrablack", 1, 215}, {"Extra-black", 1, 215}, {"Ultrablack", 1, 215}, {"Ultra-black", 1, 215},
        {"Roman", 2, 0}, {"Italic", 2, 100}, {"Oblique", 2, 110},
    };
    for (const auto &w : kWords) {
        // The lengths are compared first because strncasecmp alone would accept a prefix: "Ultra"
        // would match "Ultralight" and give weight 40.
        if (strlen(w.word) == length && strncasecmp(w.word, word, length) == 0) {
            *value = w.value;
            return w.kind;
        }
    }
    return 0;
}

// The whole style must match, so "Book Italic" is not regular. An empty style is, which covers
// faces whose name table gives none.
bool IsRegularStyle(const char *style)
{
    static const char *const kRegular[] = {"", "regular", "plain", "normal", "book", "roman"};
    for (const char *r : kRegular)
        if (strcasecmp(style, r) == 0) return true;
    return false;
}

// Copies the family (name id 1) and style (id 2) out of an sfnt name table and returns 1 if the
// family is not empty. base is where the table directory starts; tablesBase is added to the
// offsets in that directory, so it is 0 when they count from the start of the file. A missing
// style leaves style empty and is no failure.
int ReadTrueTypeNames(const uint8_t *data, size_t size, size_t base, size_t tablesBase, char *family,
                      size_t familySize, char *style, size_t styleSize)
{
    family[0] = style[0] = 0;
    if (!Inside(size, base, 12)) return 0;
    uint32_t version = Be32(data + base);
    if (version != 0x00010000 && version != 0x4F54544F /* OTTO */ && version != 0x74727565 /* true */) return 0;
    uint16_t tables = Be16(data + base + 4);
    if (!Inside(size, base + 12, (uint64_t)tables * 16)) return 0;
    uint64_t nameAt = 0, nameLength = 0;
    bool found = false;
    for (uint16_t i = 0; i < tables; i++) {
        const uint8_t *rec = data + base + 12 + (size_t)i * 16;
        if (memcmp(rec, "name", 4) == 0) {
            // The sum is made in 64 bits so that a huge offset cannot wrap around and pass the
            // range check below.
            nameAt = tablesBase + (uint64_t)Be32(rec + 8);
            nameLength = Be32(rec + 12);
            found = true;
            break;
        }
    }
    // Six bytes are the table's header, read next; a shorter table cannot hold its count and
    // string offset.
    if (!found || !Inside(size, nameAt, nameLength) || nameLength < 6) return 0;
    const uint8_t *table = data + nameAt;
    uint16_t count = Be16(table + 2), strings = Be16(table + 4);
    if (!Inside(nameLength, 6, (uint64_t)count * 12)) return 0;
    bool haveFamily = false, haveStyle = false;
    // The first acceptable record of each id wins, and the loop ends once both names are found.
    for (uint16_t i = 0; i < count && !(haveFamily && haveStyle); i++) {
        const uint8_t *rec = table + 6 + (size_t)i * 12;
        uint16_t platform = Be16(rec), language = Be16(rec + 4), id = Be16(rec + 6);
        uint16_t length = Be16(rec + 8), offset = Be16(rec + 10);
        if (id != 1 && id != 2) continue;
        if ((id == 1 && haveFamily) || (id == 2 && haveStyle)) continue;
        // Macintosh records count only in language 0, English; Windows records only in the English
        // variants listed below. Other platforms pass without a language test.
        if (platform == 1 && language != 0) continue;
        if (platform == 3) {
            static const uint16_t kEnglish[] = {0x0409, 0x0809, 0x0C09, 0x1009, 0x1409, 0x1809, 0x1C09, 0x4009};
            bool english = false;
            for (uint16_t e : kEnglish) english |= language == e;
            if (!english) continue;
        }
        // One overlong name rejects the face, even if its other name has already been copied.
        if (length >= 512) {
            family[0] = style[0] = 0;
            return 0;
        }
        // A name has to lie within the name table itself, not just within the file.
        if (!Inside(nameLength, (uint64_t)strings + offset, length)) return 0;
        char *out = id == 1 ? family : style;
        size_t outSize = id == 1 ? familySize : styleSize, n = 0;
        const uint8_t *s = table + strings + offset;
        // Zero bytes are dropped, which turns UTF-16 text in the ASCII range into plain
        // characters: 00 42 00 6F becomes "Bo". One byte of out is kept for the terminator.
        for (uint16_t k = 0; k < length && n + 1 < outSize; k++)
            if (s[k]) out[n++] = (char)s[k];
        out[n] = 0;
        (id == 1 ? haveFamily : haveStyle) = true;
    }
    return haveFamily && family[0] ? 1 : 0;
}

// ---- the list ----------------------------------------------------------------------

static bool ContainsWord(const char *text, const char *word, size_t length)
{
    for (const char *p = text; *p;) {
        while (*p == ' ') p++;
        const char *e = p;
        while (*e && *e != ' ') e++;
        // Only whole words match: "Demo Bold" contains "Bold", "Demo Boldface" does not.
        if ((size_t)(e - p) == length && strncasecmp(p, word, length) == 0) return true;
        p = e;
    }
    return false;
}

static lvFontListEntry *FindEntry(lvFontManager *fm, const char *fullName)
{
    for (lvFontListEntry *e = fm->fontList; e; e = e->next)
        if (strcasecmp(e->fullName, fullName) == 0) return e;
    return nullptr;
}

// Appends a copy of proto, or returns null if the full name is already listed, ignoring case, or
// memory is short. AddFace and AddFontFileToList ignore the result, so a later duplicate is
// silently passed over.
static lvFontListEntry *AppendEntry(lvFontManager *fm, const lvFontListEntry &proto)
{
    if (FindEntry(fm, proto.fullName)) return nullptr;
    lvFontListEntry *e = new (std::nothrow) lvFontListEntry(proto);
    if (!e) return nullptr;
    e->next = nullptr;
    lvFontListEntry **tail = &fm->fontList;
    while (*tail) tail = &(*tail)->next;
    *tail = e;
    return e;
}

// Adds one face under its full name. Family "Demo Sans" with style "Bold Oblique" gives "Demo Sans
// Bold Oblique", weight 200 and slant 110. proto arrives by value with the face's offsets set, so
// changes made here do not reach the caller's next face.
static void AddFace(lvFontManager *fm, const char *path, const uint8_t *data, size_t size, size_t base,
                    size_t tablesBase, lvFontListEntry proto, int noDuplicates)
{
    char family[512], style[512];
    if (!ReadTrueTypeNames(data, size, base, tablesBase, family, sizeof family, style, sizeof style)) return;
    snprintf(proto.family, sizeof proto.family, "%s", family);
    snprintf(proto.path, sizeof proto.path, "%s", path);
    std::string full = family;
    proto.weight = FONTWEIGHT_NORMAL;
    proto.slant = FONTSLANT_ROMAN;
    for (const char *p = style; *p;) {
        while (*p == ' ') p++;
        const char *e = p;
        while (*e && *e != ' ') e++;
        if (e > p) {
            // v is set only when kind is not 0, so it is read only for the two known kinds.
            int v, kind = StyleWordValue(p, (size_t)(e - p), &v);
            if (kind == 1) proto.weight = v;
            if (kind == 2) proto.slant = v;
            // A style word that the family already holds still sets weight or slant but is not
            // repeated: "Demo Light" with style "Light" stays "Demo Light".
            if (!ContainsWord(family, p, (size_t)(e - p))) {
                full.push_back(' ');
                full.append(p, (size_t)(e - p));
            }
        }
        p = e;
    }
    snprintf(proto.fullName, sizeof proto.fullName, "%s", full.c_str());
    AppendEntry(fm, proto);
    // A regular face is also listed under its bare family name, so that "Demo Sans" finds "Demo
    // Sans Regular". With an empty style both names are equal and AppendEntry refuses the second.
    // A "Book" face has weight 75 in its first entry and the normal weight in this one.
    if (IsRegularStyle(style) && !noDuplicates) {
        snprintf(proto.fullName, sizeof proto.fullName, "%s", family);
        proto.weight = FONTWEIGHT_NORMAL;
        proto.slant = FONTSLANT_ROMAN;
        AppendEntry(fm, proto);
    }
}

static bool HasExtension(const char *name, const char *ext)
{
    size_t n = strlen(name), m = strlen(ext);
    // The length test comes first, as a name shorter than ext would make the pointer start before
    // the name.
    return n >= m && strcasecmp(name + n - m, ext) == 0;
}

// Lists the faces of one file held in memory. The extension alone picks the format, and file names
// of fewer than six characters are ignored. Nothing is reported to the caller: a file that yields
// no face adds no entry.
void AddFontFileToList(lvFontManager *fm, const char *path, const uint8_t *data, size_t size, int noDuplicates)
{
    const char *slash = strrchr(path, '/');
    const char *file = slash ? slash + 1 : path;
    if (strlen(file) < 6) return;
    lvFontListEntry proto{};
    if (HasExtension(file, ".dfont")) {
        // From offset 256 the file is read as blocks of a 4-byte length and that many bytes. Each
        // is tried as a face, and ReadTrueTypeNames turns away those that are not fonts. A block
        // of length 1000 at 256 has its data at 260 and the next block at 1260.
        for (uint64_t at = 256; Inside(size, at, 4);) {
            uint32_t length = Be32(data + at);
            if (length == 0 || !Inside(size, at + 4, length)) break;
            proto.faceOffset = (uint32_t)(at + 4);
            proto.faceLength = length;
            // The size passed is the end of this block, so a damaged face cannot reach into the
            // next one. Table offsets count from the start of the face, hence at + 4 for both
            // bases.
            AddFace(fm, path, data, at + 4 + length, at + 4, at + 4, proto, noDuplicates);
            at += 4 + (uint64_t)length;
        }
    } else if (HasExtension(file, ".ttc")) {
        if (!Inside(size, 0, 12) || memcmp(data, "ttcf", 4) != 0) return;
        uint32_t count = Be32(data + 8);
        if (!Inside(size, 12, (uint64_t)count * 4)) return;
        for (uint32_t i = 0; i < count; i++) {
            uint32_t offset = Be32(data + 12 + (size_t)i * 4);
            if (offset == 0) continue; // 0 means "no collection" to readers of the entry
            proto.collectionOffset = offset;
            // In a collection the table offsets count from the start of the file, so tablesBase is
            // 0 although the directory is at offset.
            AddFace(fm, path, data, size, offset, 0, proto, noDuplicates);
        }
    } else if (HasExtension(file, ".ttf") || HasExtension(file, ".otf")) {
        AddFace(fm, path, data, size, 0, 0, proto, noDuplicates);
    } else if (HasExtension(file, ".font")) {
        if (size < 4) return;
        uint16_t id = Be16(data);
        // The family comes from the file name: the five characters of ".font" are cut off, and
        // "demo.font" is listed as "demo".
        snprintf(proto.family, sizeof proto.family, "%.*s", (int)(strlen(file) - 5), file);
        snprintf(proto.fullName, sizeof proto.fullName, "%s", proto.family);
        snprintf(proto.path, sizeof proto.path, "%s", path);
        proto.weight = FONTWEIGHT_NORMAL;
        // The two ids here mark the entry as bitmap and collect its sizes; 0x0F03 is listed
        // without sizes, and other ids are not listed.
        if (id == 0x0F00 || id == 0x0F02) {
            proto.bitmap = 1;
            uint16_t count = Be16(data + 2);
            for (uint32_t i = 0; i < count; i++) {
                // Records of 260 bytes follow the 4-byte header, with the size word at 256 in
                // each: the first is read at 260, the second at 520.
                uint64_t at = 4 + (uint64_t)i * 260 + 256;
                // A file cut short keeps the sizes found so far.
                if (!Inside(size, at, 2)) break;
                uint16_t ysize = Be16(data + at);
                bool seen = false;
                // Sizes are compared as the bytes they are stored as, so each byte value is stored
                // once and 256 entries are the most there can be.
                for (int k = 0; k < proto.sizeCount; k++) seen |= proto.sizes[k] == (uint8_t)ysize;
                if (!seen && proto.sizeCount < 256) proto.sizes[proto.sizeCount++] = (uint8_t)ysize;
            }
        } else if (id != 0x0F03) {
            return;
        }
        AppendEntry(fm, proto);
    }
}

// Fills bytes with the whole file, or returns false. On failure bytes may hold part of the file
// and should not be used.
bool ReadFontFileBytes(const char *path, size_t maxBytes, std::vector<uint8_t> &bytes)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // The open descriptor is tested, not the path, so the file measured is the file read. A
    // directory named like a font is turned away here.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size <= maxBytes;
    if (ok) {
        bytes.resize((size_t)st.st_size);
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
            // The end may come early if the file shrinks after fstat; done then falls short and
            // the read counts as failed.
            if (n <= 0) break;
            done += (size_t)n;
        }
        ok = done == bytes.size();
    }
    close(fd);
    return ok;
}

static bool ReadWholeFile(const char *path, std::vector<uint8_t> &bytes)
{
    return ReadFontFileBytes(path, (size_t)256 << 20, bytes);
}

static bool IsFontFileName(const char *name)
{
    // Each extension here has its branch in AddFontFileToList. One added only here would have its
    // files read and then ignored.
    static const char *const kExt[] = {".font", ".ttf", ".otf", ".ttc", ".dfont"};
    if (strlen(name) < 6) return false;
    for (const char *e : kExt)
        if (HasExtension(name, e)) return true;
    return false;
}

// An unreadable file is skipped without an error. The bytes are gone on return, so entries keep
// only offsets and copied text.
static void ScanOneFile(lvFontManager *fm, const char *path, int noDuplicates)
{
    std::vector<uint8_t> bytes;
    if (ReadWholeFile(path, bytes)) AddFontFileToList(fm, path, bytes.data(), bytes.size(), noDuplicates);
}

// Scans one directory without its subdirectories. Only a directory that cannot be opened is an
// error; bad files in it are not.
int ScanFontFiles(lvFontManager *fm, const char *directory, int noDuplicates)
{
    DIR *dir = opendir(directory);
    if (!dir) {
        snprintf(fm->errorText, sizeof fm->errorText, "Error locking %s!", directory);
        return ERR_LOCK2;
    }
    std::vector<std::string> names;
    while (struct dirent *d = readdir(dir))
        if (IsFontFileName(d->d_name)) names.push_back(d->d_name);
    closedir(dir);
    // Directory order differs between file systems: scan in name order.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) ScanOneFile(fm, (std::string(directory) + "/" + n).c_str(), noDuplicates);
    return 0;
}

// Carries both arguments through the callback's void pointer, as the lambda in BuildFontList
// captures nothing.
struct lvScanContext {
    lvFontManager *fm;
    int noDuplicates;
};

// Does nothing if the list already exists in the same mode. A change of noDuplicates rebuilds it,
// which ends the life of every entry pointer taken before.
void BuildFontList(lvFontManager *fm, int noDuplicates)
{
    if (fm->fontListBuilt && fm->fontListNoDuplicates == noDuplicates) return;
    DropFontList(fm);
    // Added directories come first so that their faces win over equal names in "Fonts" and on the
    // system. Scan errors are ignored: one missing directory does not stop the others.
    for (lvFontPath *p = fm->fontPaths; p; p = p->next) ScanFontFiles(fm, p->path, noDuplicates);
    ScanFontFiles(fm, "Fonts", noDuplicates);
    lvScanContext ctx{fm, noDuplicates};
    ForEachSystemFontFile(
        [](const char *path, void *c) {
            lvScanContext *sc = (lvScanContext *)c;
            if (IsFontFileName(path)) ScanOneFile(sc->fm, path, sc->noDuplicates);
        },
        &ctx);
    fm->fontListBuilt = 1;
    fm->fontListNoDuplicates = noDuplicates;
}

// Frees the entries and clears the built mark, without which BuildFontList would take the empty
// list as finished.
void DropFontList(lvFontManager *fm)
{
    while (lvFontListEntry *e = fm->fontList) {
        fm->fontList = e->next;
        delete e;
    }
    fm->fontListBuilt = 0;
}

// Adds a directory by its resolved path, so a relative path keeps its meaning after a change of
// working directory. A directory already present returns 0 and leaves the list as it is.
int AddFontPath(lvFontManager *fm, const char *path)
{
    char full[PATH_MAX];
    DIR *dir = opendir(path);
    if (!dir || !realpath(path, full)) {
        if (dir) closedir(dir);
        snprintf(fm->errorText, sizeof fm->errorText, "Error locking %s!", path);
        return ERR_LOCK2;
    }
    closedir(dir);
    // A path that does not fit with its terminator is refused, since a cut one would name another
    // directory.
    if (strlen(full) >= sizeof(lvFontPath::path)) {
        snprintf(fm->errorText, sizeof fm->errorText, "Error locking %s!", path);
        return ERR_LOCK2;
    }
    lvFontPath **tail = &fm->fontPaths;
    // The same walk looks for a duplicate and leaves tail at the final null link, where the new
    // path is attached.
    for (; *tail; tail = &(*tail)->next)
        if (strcasecmp((*tail)->path, full) == 0) return 0;
    lvFontPath *p = new (std::nothrow) lvFontPath{};
    if (!p) return ERR_MEM;
    memcpy(p->path, full, strlen(full) + 1);
    *tail = p;
    DropFontList(fm);
    return 0;
}

// ---- collections -------------------------------------------------------------------

int ExtractCollectionFace(const uint8_t *data, size_t size, uint32_t offset, uint8_t **out, size_t *outSize)
{
    *out = nullptr;
    *outSize = 0;
    // The face becomes a font file of its own: its header and directory, then its tables one after
    // another. On success the caller owns *out and releases it with free.
    if (!Inside(size, offset, 12)) return ERR_READ;
    uint16_t tables = Be16(data + offset + 4);
    uint64_t dirSize = 12 + (uint64_t)tables * 16;
    if (!Inside(size, offset, dirSize)) return ERR_READ;
    uint64_t total = dirSize;
    // This pass checks every table and sums the sizes before anything is allocated, so the copying
    // pass below needs no checks.
    for (uint16_t i = 0; i < tables; i++) {
        const uint8_t *rec = data + offset + 12 + (size_t)i * 16;
        uint32_t at = Be32(rec + 8), length = Be32(rec + 12);
        if (!Inside(size, at, length)) return ERR_READ;
        // Each table is rounded up to a multiple of four: length 5 takes 8 bytes. calloc leaves
        // the padding zero.
        total += ((uint64_t)length + 3) & ~(uint64_t)3;
    }
    uint8_t *face = (uint8_t *)calloc((size_t)total, 1);
    if (!face) return ERR_MEM;
    memcpy(face, data + offset, (size_t)dirSize);
    uint64_t at = dirSize;
    for (uint16_t i = 0; i < tables; i++) {
        uint8_t *rec = face + 12 + (size_t)i * 16;
        // The old offset is read from the copied record before the new one overwrites it. With two
        // tables the directory takes 44 bytes; a first table of length 5 goes to 44 and the second
        // to 52.
        uint32_t from = Be32(rec + 8), length = Be32(rec + 12);
        memcpy(face + at, data + from, length);
        rec[8] = (uint8_t)(at >> 24);
        rec[9] = (uint8_t)(at >> 16);
        rec[10] = (uint8_t)(at >> 8);
        rec[11] = (uint8_t)at;
        at += ((uint64_t)length + 3) & ~(uint64_t)3;
    }
    *out = face;
    *outSize = (size_t)total;
    return 0;
}

// With weight -1 the name is compared with full names and slant is ignored; otherwise family,
// weight and slant must all match. When *temporary is 1 the path names a file made for this call,
// which is the caller's to delete.
int FindFontFile(lvFontManager *fm, const char *name, int weight, int slant, int wholeFilesOnly, char *path,
                 size_t pathSize, uint32_t *faceOffset, uint32_t *faceLength, int *temporary)
{
    // Mode 0 keeps the bare family names of regular faces in the list, so a lookup by full name
    // can find them.
    BuildFontList(fm, 0);
    *faceOffset = *faceLength = 0;
    *temporary = 0;
    for (lvFontListEntry *e = fm->fontList; e; e = e->next) {
        if (e->bitmap) continue;
        // For a caller that cannot use an offset into a file, faces inside .ttc and .dfont files
        // are passed over.
        if (wholeFilesOnly && (e->collectionOffset || e->faceLength)) continue;
        bool match = weight == -1 ? strcasecmp(e->fullName, name) == 0
                                  : strcasecmp(e->family, name) == 0 && e->weight == weight && e->slant == slant;
        if (!match) continue;
        // A plain file returns offset and length 0; a .dfont face returns its place within the
        // file.
        if (!e->collectionOffset) {
            snprintf(path, pathSize, "%s", e->path);
            *faceOffset = e->faceOffset;
            *faceLength = e->faceLength;
            return 0;
        }
        std::vector<uint8_t> bytes;
        uint8_t *face = nullptr;
        size_t faceSize = 0;
        // If the collection cannot be read or taken apart, the search goes on, as a later entry
        // may match too.
        if (!ReadWholeFile(e->path, bytes) ||
            ExtractCollectionFace(bytes.data(), bytes.size(), e->collectionOffset, &face, &faceSize) != 0)
            continue;
        const char *dir = getenv("TMPDIR");
        char tmp[1024];
        snprintf(tmp, sizeof tmp, "%s/lvfontXXXXXX.ttf", dir && *dir ? dir : "/tmp");
        // The 4 is the length of ".ttf", the part after the X's that mkstemps leaves alone.
        int fd = mkstemps(tmp, 4);
        bool ok = fd >= 0;
        // write may take only part of the data, so the loop goes on from done.
        for (size_t done = 0; ok && done < faceSize;) {
            ssize_t n = write(fd, face + done, faceSize - done);
            if (n <= 0) ok = false;
            else done += (size_t)n;
        }
        if (fd >= 0) close(fd);
        free(face);
        if (!ok) {
            // An incomplete file is removed before the next entry is tried, as no path to it is
            // returned.
            if (fd >= 0) unlink(tmp);
            continue;
        }
        snprintf(path, pathSize, "%s", tmp);
        *temporary = 1;
        return 0;
    }
    return ERR_OPENFONT;
}

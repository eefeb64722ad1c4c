// container.cpp - reader of the applet container and of the blocks appended to the
// executable (see container.h for the formats and the order start-up calls them in).
//
// Dependencies: platform/lvplatform.h (memory), runtime/lists.h (user tags, bounded
// copies), runtime/vfile.h (chunk names), runtime/packed.h (zlib error codes), zlib.
// The inflater here works over byte sources and holds the stated size to what the
// stream yields, which the file-to-file packed-stream engine does not need to.
// Limits: one run reads one container; the tail-reader table is set up at start-up
// before any container is parsed and is not locked.
//
// Every byte goes through an lvAppletCursor or an explicit range check against the
// source's size, so stored counts, sizes and offsets can never lead a read outside the
// data; a record that claims more than is there fails with ERR_READ.
#include "runtime/container.h"
#include "platform/lvplatform.h"
#include "base/lverrors.h"
#include "runtime/packed.h"
#include "runtime/vfile.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// A container starts with these four bytes, the closing 0 included, and tagged records follow
// straight after. The magic is always compared over all 4 bytes, with a first byte telling nothing
// by itself: plain and packed containers differ only in the third one.
const uint8_t AppletMagic[4] = {'L', 'V', 'A', 0};
const uint8_t PackedAppletMagic[4] = {'L', 'V', 'Z', 0};
// Size of both the input and the output buffer of InflateToSink. It also bounds how far the input
// position can run ahead of what zlib has really used.
const size_t PackIoBlock = 16384;
// deflate cannot shrink data by more than about 1032:1; a stated size beyond this
// ratio of the packed bytes is a forgery and is refused before anything is allocated.
const uint64_t MaxInflateRatio = 1040;
// Newest container format accepted, as major and minor. ReadRecord refuses anything above it in
// tag 10: 11.1 or 12.0 gives ERR_APPLETVERSION, while 10.9 passes because the minor number counts
// only when the majors are equal.
const int MaxFormatMajor = 11;
const int MaxFormatMinor = 0;

uint32_t GetBE32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The file part of a path (after the last '/').
const char *FilePartOf(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace

// ---- Byte sources ------------------------------------------------------------------

namespace {

size_t ReadMemoryBytes(void *context, uint64_t offset, void *buffer, size_t length)
{
    // The context is the data pointer itself; the size check is done by the caller
    // through ReadSource, which clamps against source->size.
    std::memcpy(buffer, static_cast<const uint8_t *>(context) + offset, length);
    return length;
}

// A file is read through a window of its bytes: the container's headers, tables and
// strings are read a few bytes at a time, a system call each without it, which at every
// start-up costs more than the reading itself. Blocks of half a window or more are read
// straight into the caller's buffer. The lock keeps the window whole for readers on
// other threads (preloaded objects may be read from the loaders' threads).
const size_t kFileWindowBytes = 16384;

// The context of a file source: data[0..length) mirrors the file from start, and a length of 0
// means nothing is held. Copies of an lvByteSource share this one object, so exactly one of them
// may be closed. The descriptor is read with pread only, so its own file position never matters.
struct lvFileWindow {
    int fd;
    std::mutex lock;
    uint64_t start;   // file offset of data[0]
    size_t length;    // bytes of data read from there
    uint8_t data[kFileWindowBytes];
};

// One pread may deliver less than asked, so the loop goes on until the range is full, the file
// ends or an error occurs. The last two are not told apart here: the caller sees a count below
// length and treats it as a failed read.
size_t ReadWholeRange(int fd, uint64_t offset, void *buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        ssize_t n = pread(fd, static_cast<uint8_t *>(buffer) + done, length - done,
                          off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

size_t ReadFileBytes(void *context, uint64_t offset, void *buffer, size_t length)
{
    lvFileWindow *w = static_cast<lvFileWindow *>(context);
    // From 8192 bytes on, the window and its lock are bypassed. This needs no lock because pread
    // takes its offset as an argument and nothing shared is touched.
    if (length >= kFileWindowBytes / 2) return ReadWholeRange(w->fd, offset, buffer, length);
    std::lock_guard<std::mutex> hold(w->lock);
    // The tests run in this order so that no unsigned subtraction wraps. With start 1000 and 16384
    // bytes held, a read at 17000 lies 16000 in and has 384 bytes left: 100 bytes come from the
    // window, while 500 force a refill that begins at 17000.
    if (offset < w->start || offset - w->start > w->length || w->length - (offset - w->start) < length) {
        w->length = ReadWholeRange(w->fd, offset, w->data, kFileWindowBytes);
        w->start = offset;
    }
    size_t at = size_t(offset - w->start);
    // After a refill at is 0, and since length is below half a window the whole request fits
    // unless the file ended or the read failed. In those cases the held length is short and the
    // caller gets fewer bytes, possibly none.
    size_t n = std::min(length, w->length - at);
    std::memcpy(buffer, w->data + at, n);
    return n;
}

void CloseFileBytes(void *context)
{
    lvFileWindow *w = static_cast<lvFileWindow *>(context);
    close(w->fd);
    delete w;
}

// Reads from a source, clamped to its size; returns the bytes copied.
size_t ReadSource(lvByteSource *source, uint64_t offset, void *buffer, size_t length)
{
    // A zeroed or closed source has no read function and so behaves as an empty one. Comparing
    // offset with size first keeps the next subtraction from wrapping. With size 100, a read of 20
    // bytes at 90 is cut to 10.
    if (!source->read || offset >= source->size) return 0;
    uint64_t left = source->size - offset;
    if (length > left) length = size_t(left);
    if (length == 0) return 0;
    return source->read(source->context, offset, buffer, length);
}

} // namespace

void InitMemorySource(lvByteSource *source, const void *data, size_t size)
{
    // The source only borrows the block: close stays null, so the caller must keep the data alive
    // for as long as the source is used and free it afterwards. Null data gets size 0, which makes
    // ReadSource return before it could copy from a null pointer.
    source->context = const_cast<void *>(data);
    source->size = data ? size : 0;
    source->read = ReadMemoryBytes;
    source->close = nullptr;
}

int OpenFileSource(lvByteSource *source, const char *path)
{
    // Cleared first so that a failed open still leaves a source that CloseByteSource can take.
    std::memset(source, 0, sizeof(*source));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ERR_READFILE;
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) {
        close(fd);
        return ERR_READFILE;
    }
    lvFileWindow *window = new (std::nothrow) lvFileWindow;
    if (!window) {
        close(fd);
        return ERR_MEM;
    }
    window->fd = fd;
    window->start = 0;
    window->length = 0;
    source->context = window;
    // The size is taken once, at opening. If the file shrinks later, a read inside this size comes
    // back short, and the cursor functions turn that into ERR_READ.
    source->size = uint64_t(end);
    source->read = ReadFileBytes;
    source->close = CloseFileBytes;
    return 0;
}

void CloseByteSource(lvByteSource *source)
{
    if (source->close) source->close(source->context);
    // Clearing the close pointer makes a second close do nothing, which CloseAppletContainer
    // relies on when it runs on a container that is only partly set up.
    std::memset(source, 0, sizeof(*source));
}

// ---- Cursor reads ----------------------------------------------------------------------

int ReadAppletBytes(lvAppletCursor *cursor, void *buffer, size_t length)
{
    // The length is compared with what is left instead of adding it to position, which could wrap
    // for a huge stored size. With position 90 and limit 100, 10 bytes pass and 11 fail.
    if (cursor->position > cursor->limit || cursor->limit - cursor->position < length)
        return ERR_READ;
    if (length && ReadSource(cursor->source, cursor->position, buffer, length) != length)
        return ERR_READ;
    // The position moves only after a complete read, so a failed call leaves the cursor where it
    // was.
    cursor->position += length;
    return 0;
}

int SkipAppletBytes(lvAppletCursor *cursor, uint64_t length)
{
    if (cursor->position > cursor->limit || cursor->limit - cursor->position < length)
        return ERR_READ;
    // Nothing is read here: the limit alone vouches for the skipped bytes, so a cursor's limit
    // must not exceed the size of its source.
    cursor->position += length;
    return 0;
}

int ReadAppletByte(lvAppletCursor *cursor, uint8_t *value)
{
    return ReadAppletBytes(cursor, value, 1);
}

int ReadAppletBE16(lvAppletCursor *cursor, uint16_t *value)
{
    uint8_t b[2];
    // The multi-byte readers fetch into a local array first, so the caller's value stays untouched
    // when the data runs out.
    if (int err = ReadAppletBytes(cursor, b, 2)) return err;
    *value = uint16_t((b[0] << 8) | b[1]);
    return 0;
}

int ReadAppletBE32(lvAppletCursor *cursor, uint32_t *value)
{
    uint8_t b[4];
    if (int err = ReadAppletBytes(cursor, b, 4)) return err;
    *value = GetBE32(b);
    return 0;
}

int ReadAppletDouble(lvAppletCursor *cursor, double *value)
{
    uint8_t b[8];
    if (int err = ReadAppletBytes(cursor, b, 8)) return err;
    // The eight bytes form the bit pattern of a double, most significant byte first: 3F F0
    // followed by six zero bytes gives 1.0. The copy through memcpy moves the bits without a
    // conversion.
    uint64_t bits = (uint64_t(GetBE32(b)) << 32) | GetBE32(b + 4);
    std::memcpy(value, &bits, 8);
    return 0;
}

int ReadAppletString(lvAppletCursor *cursor, char *buffer, size_t bound)
{
    // The bound includes the NUL: with a bound of 4, "abc" fits, while "abcd" fails with ERR_STACK
    // once its fifth byte has been read. On either error the buffer has no terminator and must not
    // be used as a string.
    for (size_t i = 0;; i++) {
        uint8_t c;
        if (int err = ReadAppletByte(cursor, &c)) return err;
        if (i >= bound) return ERR_STACK;
        buffer[i] = char(c);
        if (c == 0) return 0;
    }
}

// ---- Appended plug-in blocks -----------------------------------------------------------

int WalkPluginBlock(lvByteSource *source, const char *magic, uint64_t *offset,
                    lvPluginEntryVisitor visitor, void *userData)
{
    // A block is the magic, a 32-bit flags word, then entries of name, 32-bit size and data, ended
    // by an empty name. A missing magic is no error: the function returns 0 and leaves *offset
    // alone, which is how callers learn that no block is there.
    uint8_t head[4];
    if (ReadSource(source, *offset, head, 4) != 4 || std::memcmp(head, magic, 4) != 0)
        return 0;
    lvAppletCursor cursor = {source, *offset + 4, source->size};
    uint32_t flags;
    if (int err = ReadAppletBE32(&cursor, &flags)) return err;
    char name[256];
    for (;;) {
        if (int err = ReadAppletString(&cursor, name, sizeof(name))) return err;
        if (name[0] == 0) break;
        uint32_t stored;
        if (int err = ReadAppletBE32(&cursor, &stored)) return err;
        // The position is taken before the skip, so it is where the entry's data starts. The name
        // points into the local buffer that the next entry overwrites, so a visitor has to copy it
        // to keep it.
        lvPluginBlockEntry entry = {name, cursor.position, stored,
                                    (flags & LV_PLUGIN_BLOCK_PACKED) != 0};
        // Skipping before the visit proves that the whole entry lies inside the source, so a
        // visitor never sees one whose data is cut off.
        if (int err = SkipAppletBytes(&cursor, stored)) return err;
        if (visitor) {
            // A non-zero result ends the walk and is handed back as it is. *offset then still
            // points at the start of the block, since it is stored only after the final empty
            // name.
            if (int result = visitor(userData, source, &entry)) return result;
        }
    }
    *offset = cursor.position;
    return 0;
}

int WalkPluginBlocks(lvByteSource *source, const char *magic, uint64_t *offset,
                     lvPluginEntryVisitor visitor, void *userData)
{
    // A walk that does not move the offset found no further block of this magic.
    for (uint64_t before = ~0ull; before != *offset;) {
        // A block that was found moves the offset by at least 9 bytes (magic, flags and the
        // closing empty name), so the loop must come to an end. The all-ones start value lets the
        // first pass run.
        before = *offset;
        if (int err = WalkPluginBlock(source, magic, offset, visitor, userData)) return err;
    }
    return 0;
}

int SkipPluginBlocks(lvByteSource *source, uint64_t *offset)
{
    // The order counts: all "LVL!" blocks in a row, then all "LVP!" blocks in a row. An "LVL!"
    // block behind an "LVP!" block is not passed over, and the offset stops in front of it.
    if (int err = WalkPluginBlocks(source, "LVL!", offset, nullptr, nullptr)) return err;
    return WalkPluginBlocks(source, "LVP!", offset, nullptr, nullptr);
}

// ---- Unpacking ------------------------------------------------------------------------

namespace {

// Where inflated bytes go: a fixed memory block, or a file descriptor.
struct lvInflateSink {
    uint8_t *memory;        // destination block, or null
    uint64_t capacity;      // its size
    int fd;                 // destination file when memory is null, or -1 to discard
    uint64_t produced;      // bytes delivered
    uint64_t limit;         // stop with success after this many bytes (probe), or 0
};

// Inflates the zlib stream at offset until it ends (or until sink->limit bytes came out).
// *consumed receives the input bytes used. A stream that yields more than a memory sink
// holds, is cut off, or is corrupt is ERR_ZLIBDATA.
int InflateToSink(lvByteSource *source, uint64_t offset, lvInflateSink *sink,
                  uint64_t *consumed)
{
    z_stream zs;
    // zlib takes null allocator fields as a request for its default ones, and the zero avail_in
    // makes the loop fetch its first input.
    std::memset(&zs, 0, sizeof(zs));
    int rc = inflateInit(&zs);
    if (rc != Z_OK) return MapZlibError(rc);
    uint8_t *in = static_cast<uint8_t *>(AllocMemory(PackIoBlock, 0));
    uint8_t *out = static_cast<uint8_t *>(AllocMemory(PackIoBlock, 0));
    int result = 0;
    bool ended = false;
    uint64_t position = offset;
    if (!in || !out) result = ERR_MEM;
    while (!result && !ended) {
        // Input is fetched only when zlib has used up the last piece. Position therefore says how
        // much was read, not how much the stream took.
        if (zs.avail_in == 0) {
            size_t n = ReadSource(source, position, in, PackIoBlock);
            if (n == 0) {
                result = ERR_ZLIBDATA;  // the stream is cut off
                break;
            }
            position += n;
            zs.next_in = in;
            zs.avail_in = uInt(n);
        }
        zs.next_out = out;
        zs.avail_out = uInt(PackIoBlock);
        rc = inflate(&zs, Z_NO_FLUSH);
        // Z_BUF_ERROR passes as harmless, because it only says that this call could make no
        // progress. The loop then asks for more input, and if there is none the stream is reported
        // as cut off.
        if (rc == Z_STREAM_END) ended = true;
        else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            result = rc == Z_NEED_DICT ? ERR_ZLIBDATA : MapZlibError(rc);
            break;
        }
        size_t got = PackIoBlock - zs.avail_out;
        // A probe wants only the first bytes. With a limit of 1024 and a first piece of 16384
        // bytes, got is cut to 1024 and the loop ends with success. The cut comes before the
        // capacity test, so a memory sink of exactly the limit's size does not fail.
        if (sink->limit && sink->produced + got >= sink->limit) {
            got = size_t(sink->limit - sink->produced);
            ended = true;
        }
        if (sink->memory) {
            // Produced never exceeds capacity, so the subtraction cannot wrap. A piece that does
            // not fit is refused as a whole: with 100 bytes of capacity, a first piece of 101
            // copies nothing.
            if (got > sink->capacity - sink->produced) {
                result = ERR_ZLIBDATA;  // more data than the stated size
                break;
            }
            std::memcpy(sink->memory + sink->produced, out, got);
        } else if (sink->fd >= 0 && got) {
            // A write may take only part of the piece, so it is repeated for the rest. An
            // interrupted call is retried, and any other stop leaves done below got and becomes
            // ERR_WRITE.
            size_t done = 0;
            while (done < got) {
                ssize_t w = write(sink->fd, out + done, got - done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) break;
                done += size_t(w);
            }
            if (done != got) result = ERR_WRITE;
        }
        sink->produced += got;
    }
    // total_in is the exact length of the compressed stream. For a 100-byte stream followed by
    // icon data it says 100, although the first read may have fetched 16384 bytes. Callers need it
    // to find what comes after the stream.
    if (consumed) *consumed = zs.total_in;
    inflateEnd(&zs);
    FreeMemory(in);
    FreeMemory(out);
    return result;
}

} // namespace

int UnpackAppletStream(lvByteSource *source, uint64_t offset, const char *outPath,
                       uint8_t **data, uint32_t *size, uint64_t *consumed)
{
    // The results are cleared up front and filled only at the very end, so after an error they
    // hold null and 0, and there is no block for the caller to free.
    if (data) *data = nullptr;
    if (size) *size = 0;
    uint8_t head[8];
    if (ReadSource(source, offset, head, 8) != 8) return ERR_READ;
    if (std::memcmp(head, PackedAppletMagic, 4) != 0) return ERR_PAKFORMAT;
    // The packed form is the magic, the unpacked size as a 32-bit number, then the zlib stream at
    // offset + 8. A stated size of 0 means unknown.
    uint32_t stated = GetBE32(head + 4);
    // Cannot wrap, because the eight header bytes were just read from this offset. The 64 extra
    // bytes in the next test leave room for very short streams: 10 packed bytes may state up to
    // 10464.
    uint64_t packedBytes = source->size - offset - 8;
    if (uint64_t(stated) > packedBytes * MaxInflateRatio + 64) return ERR_ZLIBDATA;

    lvInflateSink sink = {nullptr, 0, -1, 0, 0};
    uint8_t *block = nullptr;
    if (outPath) {
        sink.fd = open(outPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (sink.fd < 0) return ERR_WRITEFILE;
    } else {
        // A stated size of 0 says nothing: give the stream all the room it could need.
        uint64_t room = stated ? stated : packedBytes * MaxInflateRatio + 64;
        // The size is handed back in 32 bits, so a larger block could never be described to the
        // caller.
        if (room > UINT32_MAX) room = UINT32_MAX;
        block = static_cast<uint8_t *>(AllocMemory(room ? size_t(room) : 1, 0));
        if (!block) return ERR_MEM;
        sink.memory = block;
        sink.capacity = room;
    }
    uint64_t used = 0;
    int err = InflateToSink(source, offset + 8, &sink, &used);
    // Too much data already stops a memory sink, but a file sink has no capacity, and too little
    // data stops neither. This test catches both. The next one covers a file that stated no size
    // and grew past 32 bits.
    if (!err && stated && sink.produced != stated) err = ERR_ZLIBDATA;
    if (!err && sink.produced > UINT32_MAX) err = ERR_ZLIBDATA;
    // A delayed write error can show up only at closing, so a failed close counts as a failed
    // write unless an earlier error is already known.
    if (sink.fd >= 0 && close(sink.fd) != 0 && !err) err = ERR_WRITE;
    if (err) {
        FreeMemory(block);
        return err;
    }
    // The 8 header bytes are added, so offset + *consumed is the first byte behind the packed
    // container.
    if (consumed) *consumed = used + 8;
    if (size) *size = uint32_t(sink.produced);
    if (data) *data = block;
    else FreeMemory(block);
    return 0;
}

// ---- Header probe -----------------------------------------------------------------------

int ProbeAppletHeader(lvByteSource *source, uint64_t offset, int unlinked,
                      lvAppletHeaderInfo *info)
{
    // The probe returns 0 in every case, and info->found alone tells whether an applet was
    // recognised. Too few bytes, a failed read and lack of memory all look like no applet. A
    // packed container is not unpacked in full for this.
    std::memset(info, 0, sizeof(*info));
    if (offset >= source->size) return 0;
    uint64_t want = source->size - offset;
    if (want > 16384) want = 16384;
    if (want < 10) return 0;
    uint8_t *bytes = static_cast<uint8_t *>(AllocMemory(size_t(want), 0));
    if (!bytes) return 0;
    size_t have = ReadSource(source, offset, bytes, size_t(want));
    if (have != want) {
        FreeMemory(bytes);
        return 0;
    }
    if (std::memcmp(bytes, PackedAppletMagic, 4) == 0) {
        // Only the first 1024 bytes of the container matter here.
        uint8_t *head = static_cast<uint8_t *>(AllocMemory(1024, 1));
        lvInflateSink sink = {head, 1024, -1, 0, 1024};
        if (head) {
            // The result is not needed: a container shorter than 1024 bytes ends before the limit,
            // and sink.produced says how many bytes can be used either way. The length and magic
            // tests below decide.
            InflateToSink(source, offset + 8, &sink, nullptr);
        }
        FreeMemory(bytes);
        bytes = head;
        have = head ? size_t(sink.produced) : 0;
        if (!head) return 0;
    }
    if (have < 10 || std::memcmp(bytes, AppletMagic, 4) != 0) {
        FreeMemory(bytes);
        return 0;
    }
    info->found = 1;
    // Byte 4 is the place of the first record's tag, and for the version record (tag 10) the major
    // and minor numbers follow at 5 and 6. The probe reads fixed places and does not walk the
    // records.
    info->formatMajor = bytes[5];
    info->formatMinor = bytes[6];
    // '$' is 36, the tag of the short flags record. Behind a 3-byte version record it stands at
    // byte 7, and its flags word fills bytes 8 to 11, hence the 12 bytes required.
    if (have >= 12 && bytes[5] >= 9 && bytes[7] == '$') {
        uint32_t flags = GetBE32(bytes + 8);
        info->quiet = (flags & LV_APPLETFLAG_QUIET) != 0;
        info->commandLine = (flags & LV_APPLETFLAG_OPTIONS) != 0;
        info->unpackToFile = (flags & LV_APPLETFLAG_UNPACKTOFILE) != 0;
        info->loadAllPlugins = (flags & LV_APPLETFLAG_LOADALLPLUGINS) != 0;
    }
    if (unlinked) {
        // A required plug-in list is looked for only from format 11 on, so an unlinked run of
        // format 10 or below loads every plug-in. This must be settled before the list test below,
        // which is skipped when all plug-ins are loaded anyway.
        if (bytes[5] <= 10) info->loadAllPlugins = 1;
        if (bytes[5] < 9) info->oldApplet = 1;
    }
    if (!info->loadAllPlugins && bytes[5] >= 11 && have > 16 && bytes[14] == '&') {
        // The list ends at an empty name; the last two bytes read act as one.
        bytes[have - 1] = 0;
        bytes[have - 2] = 0;
        // '&' is 38, the tag of the name list. At byte 14 it leaves two bytes behind the flags
        // word, room for an empty list of tag 37, and its first name starts at 15. The names "a"
        // and "bc" become "a.lvp|bc.lvp".
        size_t at = 15;
        size_t used = 0;
        while (at < have && bytes[at] != 0) {
            const char *name = reinterpret_cast<const char *>(bytes + at);
            size_t len = std::strlen(name);
            at += len + 1;
            size_t need = len + 4 + (used ? 1 : 0);
            // The comparison is >= because need leaves out the NUL. A name that does not fit ends
            // the list, so no shortened plug-in name gets into it.
            if (used + need >= sizeof(info->requiredPlugins)) break;
            if (used) info->requiredPlugins[used++] = '|';
            std::memcpy(info->requiredPlugins + used, name, len);
            std::memcpy(info->requiredPlugins + used + len, ".lvp", 4);
            used += len + 4;
            info->requiredPlugins[used] = 0;
        }
    }
    FreeMemory(bytes);
    return 0;
}

// ---- Opening a container ------------------------------------------------------------------

void CloseAppletContainer(lvAppletContainer *container)
{
    // The sources go first because one of them may read from the memory block, and the block is
    // unregistered before it is freed so that no registered range points to released memory. With
    // everything cleared, a second call is harmless.
    CloseByteSource(&container->source);
    CloseByteSource(&container->outer);
    if (container->memory) UnregisterMemoryRange(container->memory);
    FreeMemory(container->memory);
    container->memory = nullptr;
    container->memorySize = 0;
}

int OpenAppletContainerFromSource(lvByteSource *source, const char *path, uint64_t offset,
                                  const char *tempFile, lvAppletContainer *container)
{
    std::memset(container, 0, sizeof(*container));
    // The container takes over the source: on success CloseAppletContainer closes it later, and
    // every error path here closes it at once. The caller must not close its own copy, since both
    // share the same context.
    container->source = *source;
    CopyStrBounded(container->path, sizeof(container->path), path);
    uint8_t magic[4];
    if (ReadSource(&container->source, offset, magic, 4) != 4) {
        CloseAppletContainer(container);
        return ERR_NOAPPLET;
    }
    if (std::memcmp(magic, PackedAppletMagic, 4) == 0) {
        container->packed = 1;
        // A packed container keeps two sources: outer for the packed bytes and source for the
        // unpacked ones. The source is moved, and its old place cleared, because closing the same
        // file twice would free its window twice.
        container->outer = container->source;
        std::memset(&container->source, 0, sizeof(container->source));
        CopyStrBounded(container->outerPath, sizeof(container->outerPath), path);
        uint64_t consumed = 0;
        int err = UnpackAppletStream(&container->outer, offset, tempFile,
                                     tempFile ? nullptr : &container->memory,
                                     &container->memorySize, &consumed);
        if (err) {
            CloseAppletContainer(container);
            return err;
        }
        // Counted in the outer source, not in the unpacked data: a container at 1000 whose stream
        // used 508 bytes with its header has its icon block at 1508. ParseAppletRecords needs it
        // at the end.
        container->iconOffset = offset + consumed;
        if (tempFile) {
            CopyStrBounded(container->tempFile, sizeof(container->tempFile), tempFile);
            CopyStrBounded(container->path, sizeof(container->path), tempFile);
            if (OpenFileSource(&container->source, tempFile) != 0) {
                CloseAppletContainer(container);
                return ERR_READFILE;
            }
        } else {
            InitMemorySource(&container->source, container->memory, container->memorySize);
            // Without a temporary file there is no real path to the unpacked bytes, so the block
            // is registered and path becomes a chunk name that stands for it. Names built later
            // from container->path depend on this.
            if (RegisterMemoryRange(container->memory, container->memorySize) != 0 ||
                !MakeChunkName(FilePartOf(path), container->path, sizeof(container->path),
                               container->memory, 0, container->memorySize, 0, nullptr)) {
                CloseAppletContainer(container);
                return ERR_STACK;
            }
        }
        // The unpacked data begins with the container itself, whatever place the packed form had
        // in its file.
        offset = 0;
    }
    container->base = offset;
    // Checked for both forms. For a packed container this looks at the unpacked bytes, so a packed
    // container inside another one is refused with ERR_NOAPPLET.
    if (ReadSource(&container->source, offset, magic, 4) != 4 ||
        std::memcmp(magic, AppletMagic, 4) != 0) {
        CloseAppletContainer(container);
        return ERR_NOAPPLET;
    }
    return 0;
}

int OpenAppletContainer(const char *path, uint64_t offset, const char *tempFile,
                        lvAppletContainer *container)
{
    lvByteSource source;
    if (OpenFileSource(&source, path) != 0) {
        // The container is cleared even when the file cannot be opened, so the caller may close it
        // without looking at the result first.
        std::memset(container, 0, sizeof(*container));
        return ERR_READFILE;
    }
    return OpenAppletContainerFromSource(&source, path, offset, tempFile, container);
}

// ---- The applet record ------------------------------------------------------------------

void InitDisplayOptions(lvBackfillBlock *block)
{
    block->type = 0;
    block->startColor = -1;
    block->endColor = -1;
    block->pictureX = -100000;
    block->pictureY = -100000;
    block->transparency = -1;
}

void InitAppletDisplayDefaults(lvAppletRecord *record)
{
    record->windowWidth = record->windowHeight = 0;
    record->scaleWidth = record->scaleHeight = 0;
    // A factor of 1.0 leaves sizes as they are, so this field cannot share the zero default of its
    // neighbours.
    record->scaleFactor = 1.0;
    record->monitor = 0;
    record->displayMode = 0;
    record->screenWidth = record->screenHeight = record->screenDepth = -1;
    InitDisplayOptions(&record->backfill);
    record->hideTitleBar = 0;
    record->displayFlags1 = record->displayFlags2 = 0;
}

void InitAppletRecord(lvAppletRecord *record)
{
    std::memset(record, 0, sizeof(*record));
    // The readers choose their layout by this version, so 11.0 is assumed until a version record
    // (tag 10) replaces it.
    record->formatMajor = 11;
    record->formatMinor = 0;
    InitAppletDisplayDefaults(record);
    record->flagsBlock.value1 = -1;
    record->flagsBlock.value2 = -1;
    lvDisplaySettingsBlock &s = record->displaySettings;
    s.mode = 0;
    // -1 marks values that no record has supplied, since 0 is a value a record can store. The
    // encoding below works the same way until tag 35, or a format below 7, sets it.
    s.screenWidth = s.screenHeight = s.screenDepth = s.desktop = -1;
    s.hideTitleBar = 0;
    record->encoding = -1;
    static const int slotSizes[10] = {16, 24, 32, 48, 64, 96, 128, 256, 512, 1024};
    for (int i = 0; i < LV_APPICON_SLOTS; i++) {
        lvAppIconSlot &slot = record->icons[i];
        // Ten sizes repeat through the table, so slots 0 and 10 are both 16 x 16. ReadAppIconBlock
        // fills the first or second ten according to a flag bit. Only the first ten have a
        // standard icon: 53 for slot 0 up to 62 for slot 9.
        slot.width = slot.height = slotSizes[i % 10];
        slot.standardIcon = i < 10 ? 53 + i : -1;
    }
}

namespace {

// Frees a singly linked list node by node and clears its head.
template <typename Node> void FreeNodeList(Node **head)
{
    for (Node *node = *head; node;) {
        // The link has to be read before its node is freed. The template frees the nodes alone, so
        // memory that a node owns must be released beforehand, as FreeAppletRecord does for the
        // strings of user constants.
        Node *next = node->next;
        FreeMemory(node);
        node = next;
    }
    *head = nullptr;
}

} // namespace

void FreeLinkedObject(lvLinkedObject *object)
{
    if (!object) return;
    FreeMemory(object->name);
    FreeUserTags(object->userTags, 0);
    object->userTags = nullptr;
    if (object->payload) {
        // A freePayload function has to release the payload block itself as well as what hangs on
        // it, because FreeMemory is called only when no such function is set. The object must
        // already be out of its list, or the list would keep a dangling link.
        if (object->freePayload) object->freePayload(object->payload);
        else FreeMemory(object->payload);
    }
    FreeMemory(object);
}

void FreeLinkedObjectList(lvLinkedObject **head)
{
    for (lvLinkedObject *o = *head; o;) {
        lvLinkedObject *next = o->next;
        FreeLinkedObject(o);
        o = next;
    }
    *head = nullptr;
}

void FreeAppletRecord(lvAppletRecord *record, int keep)
{
    if (!record) return;
    FreeMemory(record->bytecode);
    record->bytecode = nullptr;
    record->bytecodeSize = 0;
    FreeLinkedObjectList(&record->linkedObjects);
    FreeNodeList(&record->linkedFiles);
    FreeNodeList(&record->lineMap);
    FreeNodeList(&record->labels);
    // The strings go in a pass of their own, because FreeNodeList knows nothing of them and the
    // nodes are gone after it.
    for (lvUserConstant *c = record->userConstants; c; c = c->next) {
        FreeMemory(c->string);
        c->string = nullptr;
    }
    FreeNodeList(&record->userConstants);
    FreeMemory(record->displaySettings.backfill);
    record->displaySettings.backfill = nullptr;
    for (lvAppIconSlot &slot : record->icons) {
        FreeMemory(slot.fileName);
        slot.fileName = nullptr;
    }
    // With keep set, only the contents are released. Pointers and list heads are null by then, so
    // the record can be filled or freed again, but plain fields such as titles and version numbers
    // keep their old values.
    if (!keep) FreeMemory(record);
}

bool CheckAppletVersion(const lvAppletRecord *record, int major, int minor)
{
    // Without a parsed applet there is no format to be compatible with, so every version test
    // passes. Otherwise 10.0 satisfies 9.5 through the major number alone, 9.2 satisfies 9.0, and
    // 8.9 does not.
    if (!record || !record->parsed) return true;
    if (record->formatMajor != major) return record->formatMajor > major;
    return record->formatMinor >= minor;
}

// ---- Chunk names --------------------------------------------------------------------------

bool MakeLinkedObjectName(const lvAppletContainer *container, const lvLinkedObject *object,
                          char *buffer, size_t size)
{
    // An object without data in the container has nothing to name, and the caller falls back to
    // the object's own file name.
    if (object->dataSize == 0) return false;
    // Parsed objects carry the path of the container they came from, and that one is preferred.
    // The data offset counts from the container's start, so base is added to get the place in the
    // file.
    const char *where = object->containerPath[0] ? object->containerPath : container->path;
    const char *file = object->name ? FilePartOf(object->name) : "x";
    return MakeChunkName(file, buffer, size, nullptr, int64_t(container->base + object->dataOffset),
                         object->dataSize, 0, where) != 0;
}

// ---- Application-icon block ------------------------------------------------------------------

int ReadAppIconBlock(lvByteSource *source, uint64_t offset, const char *containerPath,
                     lvAppletRecord *record)
{
    lvAppletCursor cursor = {source, offset, source->size};
    uint8_t c = 0;
    do {
        // The block is optional, so running out of data here, or meeting a byte other than 'I'
        // after the zeros, counts as success. Once the 'I' has been seen, missing bytes are an
        // error.
        if (ReadAppletByte(&cursor, &c) != 0) return 0;     // nothing after the bytecode
    } while (c == 0);
    if (c != 'I') return 0;
    if (int err = SkipAppletBytes(&cursor, 2)) return err;
    for (;;) {
        uint16_t width, height;
        uint8_t flags;
        uint32_t size;
        if (int err = ReadAppletBE16(&cursor, &width)) return err;
        // A width of 0 ends the block, and no further field follows it.
        if (width == 0) return 0;
        if (int err = ReadAppletBE16(&cursor, &height)) return err;
        if (int err = ReadAppletByte(&cursor, &flags)) return err;
        if (int err = ReadAppletBE32(&cursor, &size)) return err;
        uint64_t dataOffset = cursor.position;
        if (int err = SkipAppletBytes(&cursor, size)) return err;
        // Bit 1 of the flags chooses the second ten slots. A 48 x 48 entry with flags 1 therefore
        // lands in slot 13, and with flags 0 in slot 3. An entry whose size is in no slot is
        // passed over.
        int first = (flags & 1) ? 10 : 0;
        for (int i = first; i < first + 10; i++) {
            lvAppIconSlot &slot = record->icons[i];
            if (slot.width != width || slot.height != height) continue;
            char name[1024], file[32];
            std::snprintf(file, sizeof(file), "%dx%d", width, height);
            // Only a name for the image's place in the container is stored. The image data itself
            // is not loaded here.
            if (!MakeChunkName(file, name, sizeof(name), nullptr, int64_t(dataOffset), size, 0,
                               containerPath))
                return ERR_STACK;
            char *copy = static_cast<char *>(AllocMemory(std::strlen(name) + 1, 0));
            if (!copy) return ERR_MEM;
            std::strcpy(copy, name);
            // The old name is freed only after the new copy exists, so a failed allocation leaves
            // the slot as it was. When two entries have the same size and flag, the later one
            // wins.
            FreeMemory(slot.fileName);
            slot.fileName = copy;
            slot.isDefault = (flags & 2) != 0;
            break;
        }
    }
}

const lvAppIconSlot *GetAppIconTable(const lvAppletRecord *record)
{
    return record->icons;
}

// ---- Record parser -------------------------------------------------------------------------

namespace {

struct lvTailReaders {
    lvLinkedTailReader linked[LV_LINKED_TYPES];    // by object type
    lvBackfillReader backfill;                      // tag 17
};
lvTailReaders TailReaders;

// Object types whose entries carry a tail that only their library can read.
bool TypeHasTail(int type)
{
    // A tail stores no length, so it cannot be stepped over when no reader is registered for its
    // type. ReadLinkedObject then has to give up with ERR_UNKNOWNSEC, except for type 5, which has
    // a built-in reader.
    switch (type) {
    case 0: case 1: case 2: case 5: case 7: case 10: case 13: case 16: case 18: case 20: case 21:
        return true;
    default:
        return false;
    }
}

int ReadButtonTail(lvAppletCursor *cursor, lvLinkedObject *object, int, int)
{
    uint16_t v[4];
    for (uint16_t &x : v)
        if (int err = ReadAppletBE16(cursor, &x)) return err;
    lvLinkedButton *button = static_cast<lvLinkedButton *>(AllocMemory(sizeof(lvLinkedButton), 1));
    if (!button) return ERR_MEM;
    // The stored words are signed: FFFF becomes -1. All four are read before the allocation, so a
    // cut-off tail leaves nothing to free.
    button->x = int16_t(v[0]);
    button->y = int16_t(v[1]);
    button->width = int16_t(v[2]);
    button->height = int16_t(v[3]);
    object->payload = button;
    return 0;
}

// State of one parse.
struct lvParse {
    lvAppletCursor cursor;      // position in the container
    lvAppletContainer *container;
    lvAppletRecord *record;
    lvLinkedObject **objectTail;    // where the next linked object goes
    lvLinkedFile **fileTail;        // where the next linked file goes
    lvAppletLabel **labelTail;      // where the next label goes
    lvUserConstant **constantTail;  // where the next user constant goes
    uint64_t containerEnd;          // end of the container's bytes
};

// Checks that [offset, offset + length) from the container's start lies in the container.
bool RangeInContainer(const lvParse *p, uint64_t offset, uint64_t length)
{
    // Turns an offset from the container's start into a place in the source. With base 1000 and
    // the end at 1500, offset 400 allows a length of 100 but not 101. A length of 0 exactly at the
    // end is accepted.
    uint64_t start = p->container->base + offset;
    return start <= p->containerEnd && length <= p->containerEnd - start;
}

// A 16-bit length and that many bytes, into buffer[bound] (ERR_STACK when length >= bound).
int ReadString16(lvAppletCursor *cursor, char *buffer, size_t bound)
{
    uint16_t length;
    if (int err = ReadAppletBE16(cursor, &length)) return err;
    if (length >= bound) return ERR_STACK;
    if (int err = ReadAppletBytes(cursor, buffer, length)) return err;
    buffer[length] = 0;
    return 0;
}

int ReadUserTags(lvParse *p, lvLinkedObject *object)
{
    uint32_t count;
    if (int err = ReadAppletBE32(&p->cursor, &count)) return err;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t size;
        char name[256];
        uint8_t kind;
        if (int err = ReadAppletBE32(&p->cursor, &size)) return err;
        if (int err = ReadAppletString(&p->cursor, name, sizeof(name))) return err;
        if (int err = ReadAppletByte(&p->cursor, &kind)) return err;
        size_t nameLength = std::strlen(name);
        uint32_t valueBytes = 8;
        if (kind != 0) {
            // The stored size covers the name, its NUL and the string with its NUL.
            if (size < nameLength + 2) return ERR_READ;
            // For the name "ab" with the value "xyz" the stored size is 3 + 4 = 7, so 4 value
            // bytes remain. The test before it makes sure that at least the value's NUL is left
            // and the subtraction cannot wrap.
            valueBytes = uint32_t(size - (nameLength + 1));
            // Tested before the allocation, so that a wrong size cannot ask for a block larger
            // than the container. The base is taken off because RangeInContainer adds it again.
            if (!RangeInContainer(p, p->cursor.position - p->container->base, valueBytes))
                return ERR_READ;
        }
        lvUserTag *tag;
        if (kind != 0) {
            char *value = static_cast<char *>(AllocMemory(valueBytes, 0));
            if (!value) return ERR_MEM;
            if (int err = ReadAppletBytes(&p->cursor, value, valueBytes)) {
                FreeMemory(value);
                return err;
            }
            // strnlen keeps the length inside the block when the stored value has no NUL, and cuts
            // the value at the first one when there are several.
            tag = NewUserTag(name, value, strnlen(value, valueBytes), 0);
            FreeMemory(value);
        } else {
            double number;
            if (int err = ReadAppletDouble(&p->cursor, &number)) return err;
            tag = NewUserTag(name, nullptr, 0, number);
        }
        if (!tag) return ERR_MEM;
        AppendUserTag(&object->userTags, tag);
    }
    return 0;
}

int ReadLinkedObject(lvParse *p)
{
    lvAppletRecord *rec = p->record;
    lvAppletCursor *c = &p->cursor;
    uint8_t type;
    uint32_t words[8];
    if (int err = ReadAppletByte(c, &type)) return err;
    for (uint32_t &w : words)
        if (int err = ReadAppletBE32(c, &w)) return err;
    lvLinkedObject *object = static_cast<lvLinkedObject *>(AllocMemory(sizeof(lvLinkedObject), 1));
    if (!object) return ERR_MEM;
    // Until the very end the object belongs to this function and is in no list. Any error frees it
    // with its tags and payload, so the record's list holds complete objects only.
    object->type = type;
    object->identifier = words[0];
    object->nameOffset = words[1];
    object->nameLength = words[2];
    object->dataOffset = words[3];
    object->dataSize = words[4];
    object->optionValue = words[5];
    object->optionFlags = words[6];
    object->sourceLine = words[7];
    int err = 0;
    if (object->dataSize && !RangeInContainer(p, object->dataOffset, object->dataSize))
        err = ERR_READ;
    // The optional parts follow one another without lengths, so they must be read in just this
    // order and under just these version tests: the two names from format 6, user tags from 10
    // (for type 12 already from 6), then the tail. One part misjudged puts all later reads out of
    // step.
    if (!err && rec->formatMajor >= 6) {
        err = ReadString16(c, object->loaderName, sizeof(object->loaderName));
        if (!err) err = ReadString16(c, object->adapterName, sizeof(object->adapterName));
    }
    if (!err && (rec->formatMajor >= 10 || (type == 12 && rec->formatMajor >= 6)))
        err = ReadUserTags(p, object);
    if (!err && TypeHasTail(type)) {
        lvLinkedTailReader reader = type < LV_LINKED_TYPES ? TailReaders.linked[type] : nullptr;
        if (!reader && type == 5) reader = ReadButtonTail;
        if (!reader) err = ERR_UNKNOWNSEC;
        else err = reader(c, object, rec->formatMajor, rec->formatMinor);
    }
    if (!err && object->nameLength) {
        // The name lies elsewhere in the container and is read directly through the source, so the
        // cursor stays at the end of this entry. At most 1023 bytes are accepted, and the NUL is
        // added here because none is stored.
        if (object->nameLength >= 1024) err = ERR_STACK;
        else if (!RangeInContainer(p, object->nameOffset, object->nameLength)) err = ERR_READ;
        else if (!(object->name = static_cast<char *>(AllocMemory(object->nameLength + 1, 0))))
            err = ERR_MEM;
        else if (ReadSource(&p->container->source, p->container->base + object->nameOffset,
                            object->name, object->nameLength) != object->nameLength)
            err = ERR_READ;
        else object->name[object->nameLength] = 0;
    }
    if (err) {
        FreeLinkedObject(object);
        return err;
    }
    CopyStrBounded(object->containerPath, sizeof(object->containerPath), p->container->path);
    // An object with data is embedded. Types 18 and 20 also count as embedded when they have
    // neither data nor a name, since no outside file is given for them.
    object->embedded = object->dataSize != 0 || ((type == 18 || type == 20) && !object->nameLength);
    *p->objectTail = object;
    // The tail now points at the empty link of the new object, so appending takes no walk and the
    // stored order is kept.
    p->objectTail = &object->next;
    return 0;
}

int ReadLinkedFile(lvParse *p)
{
    lvAppletCursor *c = &p->cursor;
    lvLinkedFile *file = static_cast<lvLinkedFile *>(AllocMemory(sizeof(lvLinkedFile), 1));
    if (!file) return ERR_MEM;
    uint32_t word;
    // The word after the name decides the form: FFFFFFFF means that a size and an offset follow,
    // FFFFFFFE that there is no file, and anything else is the size of contents standing right
    // here.
    int err = ReadAppletString(c, file->name, sizeof(file->name));
    if (!err) err = ReadAppletBE32(c, &word);
    // The record counts from the container's start; the file is read later by name and
    // place in containerPath, where the container may sit behind a runtime's own bytes.
    if (!err && word == 0xFFFFFFFFu) {
        uint32_t relative = 0;
        err = ReadAppletBE32(c, &file->size);
        if (!err) err = ReadAppletBE32(c, &relative);
        if (!err && !RangeInContainer(p, relative, file->size)) err = ERR_READ;
        // Made absolute: a file stored at 200 in a container that begins at 1000 gets the offset
        // 1200.
        file->offset = p->container->base + relative;
    } else if (!err && word == 0xFFFFFFFEu) {
        // The entry was counted and its name consumed, but nothing is added to the list.
        FreeMemory(file);
        return 0;
    } else if (!err) {
        file->size = word;
        // Inline contents start at the cursor. Their distance from the container's start has to
        // fit in 32 bits, the range the other form can store.
        if (c->position - p->container->base > UINT32_MAX) err = ERR_READ;
        file->offset = c->position;
        if (!err) err = SkipAppletBytes(c, word);
    }
    if (err) {
        FreeMemory(file);
        return err;
    }
    CopyStrBounded(file->containerPath, sizeof(file->containerPath), p->container->path);
    *p->fileTail = file;
    p->fileTail = &file->next;
    return 0;
}

// A string stored with every byte complemented and ended by FF.
int ReadComplementedString(lvAppletCursor *cursor, char *buffer, size_t bound)
{
    for (size_t i = 0;; i++) {
        uint8_t b;
        if (int err = ReadAppletByte(cursor, &b)) return err;
        if (i >= bound) return ERR_STACK;
        // FF is the complement of 0, so this is the NUL in its stored form. An 'A' (41) is stored
        // as BE and turned back by the complement below.
        if (b == 0xFF) {
            buffer[i] = 0;
            return 0;
        }
        buffer[i] = char(~b);
    }
}

// Tags 8, 27 and 33; each replaces the map.
int ReadLineMap(lvParse *p, int tag)
{
    lvAppletRecord *rec = p->record;
    // Freed before the count is read, so a failing replacement leaves the record without the old
    // map too. The tail is local for the same reason: a map never continues an earlier one, unlike
    // labels and constants.
    FreeNodeList(&rec->lineMap);
    lvLineMapEntry **tail = &rec->lineMap;
    uint32_t count;
    if (int err = ReadAppletBE32(&p->cursor, &count)) return err;
    for (uint32_t i = 0; i < count; i++) {
        lvLineMapEntry *e = static_cast<lvLineMapEntry *>(AllocMemory(sizeof(lvLineMapEntry), 1));
        if (!e) return ERR_MEM;
        *tail = e;
        // Each entry is linked before it is filled, so after an error the half-read one belongs to
        // the record and FreeAppletRecord releases it. A false count does no harm, because entries
        // are allocated one by one and reading fails when the data ends.
        tail = &e->next;
        int err = ReadAppletBE32(&p->cursor, &e->firstLine);
        if (!err) err = ReadAppletBE32(&p->cursor, &e->lastLine);
        if (!err) err = ReadAppletBE32(&p->cursor, &e->sourceLine);
        if (tag == 33) {
            if (!err) err = ReadComplementedString(&p->cursor, e->sourceFile, sizeof(e->sourceFile));
            if (!err) err = ReadComplementedString(&p->cursor, e->chunkName, sizeof(e->chunkName));
        } else {
            // Tag 8 stores one string per entry and takes the container's path as chunk name, tag
            // 27 stores both strings, and tag 33 stores both complemented.
            if (!err) err = ReadAppletString(&p->cursor, e->sourceFile, sizeof(e->sourceFile));
            if (!err && tag == 27) err = ReadAppletString(&p->cursor, e->chunkName, sizeof(e->chunkName));
            if (!err && tag == 8) CopyStrBounded(e->chunkName, sizeof(e->chunkName), p->container->path);
        }
        if (err) return err;
    }
    return 0;
}

int ReadLabels(lvParse *p)
{
    uint32_t count;
    if (int err = ReadAppletBE32(&p->cursor, &count)) return err;
    for (uint32_t i = 0; i < count; i++) {
        lvAppletLabel *label = static_cast<lvAppletLabel *>(AllocMemory(sizeof(lvAppletLabel), 1));
        if (!label) return ERR_MEM;
        *p->labelTail = label;
        // The tail lives in the parse state, so a second label record adds to the first, behind
        // any labels the record had before parsing.
        p->labelTail = &label->next;
        uint32_t value;
        if (int err = ReadAppletBE32(&p->cursor, &value)) return err;
        label->value = int32_t(value);
        if (int err = ReadAppletString(&p->cursor, label->name, sizeof(label->name))) return err;
    }
    return 0;
}

int ReadUserConstants(lvParse *p)
{
    // One working buffer serves all string constants, which may have up to 65535 bytes. Each is
    // then copied at its real length. Every way out of the loop passes the FreeMemory below it.
    char *text = static_cast<char *>(AllocMemory(65536, 0));
    if (!text) return ERR_MEM;
    int err = 0;
    for (;;) {
        char name[256];
        uint8_t kind;
        if ((err = ReadAppletString(&p->cursor, name, sizeof(name)))) break;
        // There is no count in this record: the empty name ends it.
        if (!name[0]) break;
        if ((err = ReadAppletByte(&p->cursor, &kind))) break;
        lvUserConstant *k = static_cast<lvUserConstant *>(AllocMemory(sizeof(lvUserConstant), 1));
        if (!k) {
            err = ERR_MEM;
            break;
        }
        *p->constantTail = k;
        // Linked before its value is read, so that the record owns the constant if the next read
        // fails.
        p->constantTail = &k->next;
        std::memcpy(k->name, name, sizeof(name));
        if (kind != 0) {
            if ((err = ReadAppletString(&p->cursor, text, 65536))) break;
            size_t n = std::strlen(text);
            if (!(k->string = static_cast<char *>(AllocMemory(n + 1, 0)))) {
                err = ERR_MEM;
                break;
            }
            std::memcpy(k->string, text, n + 1);
        } else if ((err = ReadAppletDouble(&p->cursor, &k->number))) {
            break;
        }
    }
    FreeMemory(text);
    return err;
}

// Tags 37 and 38: names of at most 63 bytes up to an empty one.
int SkipNameList(lvAppletCursor *cursor)
{
    char name[64];
    do {
        // The names are only passed over during parsing, since the cursor must reach the next tag.
        // ProbeAppletHeader is what collects those of tag 38.
        if (int err = ReadAppletString(cursor, name, sizeof(name))) return err;
    } while (name[0]);
    return 0;
}

int ReadFlagsRecord(lvParse *p, int tag)
{
    lvAppletFlagsBlock &f = p->record->flagsBlock;
    // Tags 32 and 36 write the same flags word, so the later record wins. Tag 36 ends after these
    // 4 bytes. Tag 32 has 4 bytes below format 6, 13 from format 6 and 14 from format 11, so the
    // version record has to come before it.
    if (int err = ReadAppletBE32(&p->cursor, &f.flags)) return err;
    p->record->hasFlags = 1;
    if (tag == 36) return 0;
    if (p->record->formatMajor >= 6) {
        uint32_t a, b;
        if (int err = ReadAppletBE32(&p->cursor, &a)) return err;
        if (int err = ReadAppletBE32(&p->cursor, &b)) return err;
        if (int err = ReadAppletByte(&p->cursor, &f.byteValue)) return err;
        f.value1 = int32_t(a);
        f.value2 = int32_t(b);
    }
    if (p->record->formatMajor >= 11)
        if (int err = ReadAppletByte(&p->cursor, &f.channelCount)) return err;
    return 0;
}

// Style flag set by tags 18-20, 24, 25 and 30 when their byte is not 0.
uint32_t PatchFlagOfTag(int tag)
{
    switch (tag) {
    case 18: return 0x1;    // borderless
    case 19: return 0x4;    // fixed
    case 20: return 0x2;    // sizeable
    case 24: return 0x10;   // hide pointer
    case 25: return 0x8;    // no mode switch
    case 30: return 0x20;   // no hide
    default: return 0;
    }
}

int ReadRecord(lvParse *p, int tag, char *errorArgument, size_t argumentSize)
{
    lvAppletRecord *rec = p->record;
    lvAppletCursor *c = &p->cursor;
    lvDisplayPatch &patch = rec->displayPatch;
    lvDisplaySettingsBlock &settings = rec->displaySettings;
    uint8_t b;
    uint16_t h[2];
    uint32_t w[2];
    int err = 0;
    switch (tag) {
    case 0:
        // Tag 0 is the one record that states its own length and can be stepped over unseen. The
        // others must be understood to find the next tag, which is why an unknown tag ends
        // parsing.
        if (!(err = ReadAppletBE32(c, &w[0]))) err = SkipAppletBytes(c, w[0]);
        return err;
    case 2:
        if ((err = ReadAppletBE32(c, &w[0]))) return err;
        for (uint32_t i = 0; i < w[0] && !err; i++) err = ReadLinkedObject(p);
        return err;
    case 3:
        if ((err = ReadAppletBE16(c, &h[0])) || (err = ReadAppletBE16(c, &h[1]))) return err;
        patch.present = 1;
        patch.fields |= LV_PATCH_SIZE;
        patch.width = int16_t(h[0]);
        patch.height = int16_t(h[1]);
        return 0;
    case 4:
        return ReadString16(c, patch.title, sizeof(patch.title));
    case 5:
        if ((err = ReadAppletBE32(c, &patch.color))) return err;
        patch.present = 1;
        patch.fields |= LV_PATCH_COLOR;
        return 0;
    case 6:
        if ((err = ReadAppletBE32(c, &w[0])) || (err = ReadAppletBE32(c, &w[1]))) return err;
        patch.present = 1;
        patch.fields |= LV_PATCH_POSITION;
        patch.x = int32_t(w[0]);
        patch.y = int32_t(w[1]);
        return 0;
    case 7:
        settings.desktop = 1;
        return 0;
    case 8: case 27: case 33:
        return ReadLineMap(p, tag);
    case 9:
        return ReadLabels(p);
    case 10: {
        uint8_t v[2];
        if ((err = ReadAppletBytes(c, v, 2))) return err;
        // Checked before the version is stored, so a refused container does not change the
        // record's format. The text, such as "12.0", is meant for the error message.
        if (v[0] > MaxFormatMajor || (v[0] == MaxFormatMajor && v[1] > MaxFormatMinor)) {
            if (errorArgument) std::snprintf(errorArgument, argumentSize, "%d.%d", v[0], v[1]);
            return ERR_APPLETVERSION;
        }
        rec->formatMajor = v[0];
        rec->formatMinor = v[1];
        // Formats below 7 get encoding 0 at once. A tag 35 coming later still replaces it.
        if (v[0] < 7) rec->encoding = 0;
        return 0;
    }
    case 11: return ReadAppletString(c, rec->title, sizeof(rec->title));
    case 12:
        if ((err = ReadAppletString(c, rec->version, sizeof(rec->version)))) return err;
        if (uint8_t(rec->version[0]) == 0xFF) rec->version[0] = '$';
        return 0;
    case 13: return ReadAppletString(c, rec->copyright, sizeof(rec->copyright));
    case 14: return ReadAppletString(c, rec->author, sizeof(rec->author));
    case 15: return ReadAppletString(c, rec->description, sizeof(rec->description));
    case 34: return ReadAppletString(c, rec->identifier, sizeof(rec->identifier));
    case 16:
        if ((err = ReadAppletByte(c, &b))) return err;
        settings.mode = b;
        return 0;
    case 17:
        if (!TailReaders.backfill) return ERR_UNKNOWNSEC;
        FreeMemory(settings.backfill);
        // Cleared before the reader runs, so that a reader that fails does not leave a pointer to
        // the freed block.
        settings.backfill = nullptr;
        return TailReaders.backfill(c, rec->formatMajor, rec->formatMinor, &settings.backfill);
    case 18: case 19: case 20: case 24: case 25: case 30:
        if ((err = ReadAppletByte(c, &b))) return err;
        patch.present = 1;
        // A byte of 0 adds no flag but does not take one away either. The patch is marked present
        // in both cases.
        if (b) patch.setFlags |= PatchFlagOfTag(tag);
        return 0;
    case 21:
        if ((err = ReadAppletByte(c, &b))) return err;
        settings.hideTitleBar = b;
        return 0;
    case 22:
        if ((err = ReadAppletBE16(c, &h[0])) || (err = ReadAppletBE16(c, &h[1]))) return err;
        settings.screenWidth = int16_t(h[0]);
        settings.screenHeight = int16_t(h[1]);
        return 0;
    case 23:
        if ((err = ReadAppletByte(c, &b))) return err;
        settings.screenDepth = b;
        return 0;
    case 26:
        // Two words come before the files, and the first is their number. Both must be read so
        // that the cursor stands at the first entry.
        if ((err = ReadAppletBE32(c, &w[0])) || (err = ReadAppletBE32(c, &w[1]))) return err;
        for (uint32_t i = 0; i < w[0] && !err; i++) err = ReadLinkedFile(p);
        return err;
    case 28: {
        uint8_t last;
        if ((err = ReadAppletByte(c, &b)) || (err = ReadAppletBE32(c, &w[0])) ||
            (err = ReadAppletBE32(c, &w[1])) || (err = ReadAppletByte(c, &last)))
            return err;
        patch.present = 1;
        patch.fields |= LV_PATCH_SCALE;
        // The first byte chooses between 0x100 and 0x40, and the last one adds 0x80. The bytes 0
        // and 1 thus give 0xC0, and 1 and 0 give 0x100.
        patch.setFlags |= b ? 0x100 : 0x40;
        if (last) patch.setFlags |= 0x80;
        patch.scaleWidth = int32_t(w[0]);
        patch.scaleHeight = int32_t(w[1]);
        return 0;
    }
    case 29:
        rec->noDisplayOverrides = 1;
        return 0;
    case 31:
        return ReadUserConstants(p);
    case 32: case 36:
        return ReadFlagsRecord(p, tag);
    case 35:
        if ((err = ReadAppletByte(c, &b))) return err;
        rec->encoding = b ? 1 : 0;
        return 0;
    case 37: case 38:
        return SkipNameList(c);
    default:
        return ERR_UNKNOWNSEC;
    }
}

} // namespace

void SetLinkedTailReader(int type, lvLinkedTailReader reader)
{
    // The table serves the whole process, and a number outside it is ignored. A reader must be in
    // place before the parse that needs it, since it is looked up as each object is met.
    if (type >= 0 && type < LV_LINKED_TYPES) TailReaders.linked[type] = reader;
}

void SetBackfillReader(lvBackfillReader reader)
{
    TailReaders.backfill = reader;
}

int ParseAppletRecords(lvAppletContainer *container, lvAppletRecord *record,
                       char *errorArgument, size_t argumentSize)
{
    if (errorArgument && argumentSize) errorArgument[0] = 0;
    lvParse p;
    p.container = container;
    p.record = record;
    p.containerEnd = container->source.size;
    // The cursor starts at the container's own first byte, which may lie deep inside an
    // executable, and may run to the end of the source, because no total length is stored.
    p.cursor = {&container->source, container->base, container->source.size};
    // Continue the lists the record already holds (a display added before parsing).
    p.objectTail = &record->linkedObjects;
    while (*p.objectTail) p.objectTail = &(*p.objectTail)->next;
    p.fileTail = &record->linkedFiles;
    while (*p.fileTail) p.fileTail = &(*p.fileTail)->next;
    p.labelTail = &record->labels;
    while (*p.labelTail) p.labelTail = &(*p.labelTail)->next;
    p.constantTail = &record->userConstants;
    while (*p.constantTail) p.constantTail = &(*p.constantTail)->next;

    // Set before the first record, so even a failed parse counts as parsed and leaves its partial
    // lists in the record for FreeAppletRecord.
    record->parsed = 1;
    if (SkipAppletBytes(&p.cursor, 4) != 0) return ERR_UNEXPECTEDEOF;
    for (;;) {
        uint8_t tag;
        // Only the bytecode record (tag 1) ends a container properly. If the data stops between
        // records the result is ERR_UNEXPECTEDEOF, while a stop inside a record mostly shows as
        // ERR_READ.
        if (ReadAppletByte(&p.cursor, &tag) != 0) return ERR_UNEXPECTEDEOF;
        if (tag > 38) return ERR_UNKNOWNSEC;
        if (tag != 1) {
            if (int err = ReadRecord(&p, tag, errorArgument, argumentSize)) return err;
            continue;
        }
        uint32_t size;
        if (int err = ReadAppletBE32(&p.cursor, &size)) return err;
        // Compared with the bytes left before allocating, so a false size costs no memory.
        // Allocating at least 1 byte gives an empty program a block of its own.
        if (p.cursor.limit - p.cursor.position < size) return ERR_READ;
        uint8_t *code = static_cast<uint8_t *>(AllocMemory(size ? size : 1, 0));
        if (!code) return ERR_MEM;
        if (int err = ReadAppletBytes(&p.cursor, code, size)) {
            FreeMemory(code);
            return err;
        }
        // Replaced only once the new code has been read in full, so a failed read keeps whatever
        // the record held before.
        FreeMemory(record->bytecode);
        record->bytecode = code;
        record->bytecodeSize = size;
        // The icons follow the container as it lies in its file. For a packed one that is behind
        // the zlib stream in the outer source, not behind the unpacked bytecode.
        if (container->packed)
            return ReadAppIconBlock(&container->outer, container->iconOffset,
                                    container->outerPath, record);
        return ReadAppIconBlock(&container->source, p.cursor.position, container->path, record);
    }
}

// ---- Linked displays -----------------------------------------------------------------------

int AddLinkedDisplay(lvAppletRecord *record, int type, uint32_t identifier, const void *options,
                     size_t optionsSize, void (*freePayload)(void *payload))
{
    // Refused before anything is appended: a half-made entry would be preloaded later.
    if (type != 10) return ERR_INTERNAL;
    lvLinkedObject *object = static_cast<lvLinkedObject *>(AllocMemory(sizeof(lvLinkedObject), 1));
    if (!object) return ERR_MEM;
    if (optionsSize) {
        // The options are copied byte for byte, so pointers inside them now belong to the payload,
        // and freePayload must release them together with the block. With a size of 0 there is no
        // payload and freePayload is not kept.
        object->payload = AllocMemory(optionsSize, 0);
        if (!object->payload) {
            FreeMemory(object);
            return ERR_MEM;
        }
        std::memcpy(object->payload, options, optionsSize);
        object->freePayload = freePayload;
    }
    object->type = type;
    object->identifier = identifier;
    // Appended at the end, so displays keep the order in which they were added. One added before
    // parsing stays ahead of the applet's own objects.
    lvLinkedObject **tail = &record->linkedObjects;
    while (*tail) tail = &(*tail)->next;
    *tail = object;
    return 0;
}

// ---- Preloading linked objects ----------------------------------------------------------------

namespace {

const char *const NoCommandName = "----";

void PrintPreloadText(const lvPreloadHooks *hooks, void *user, const char *text)
{
    if (hooks->print) hooks->print(user, text);
    else std::fputs(text, stdout);
}

} // namespace

const char *GetPreloadCommandName(int type)
{
    // A null result also steers PreloadLinkedObjects: such types are left out of its second pass.
    // Types 12 and 23 are handled in the first pass, 10 and 14 in the third.
    switch (type) {
    case 0: return "LoadBGPic";
    case 1: return "LoadBrush";
    case 2: return "LoadAnim";
    case 3: return "OpenMusic";
    case 4: return "LoadSample";
    case 5: return "CreateButton";
    case 6: return "CreateKeyDown";
    case 7: return "LoadSprite";
    case 8: return "OpenFile";
    case 9: case 22: return "OpenFont";
    case 11: return "OpenVideo";
    case 13: return "CreateMenu";
    case 15: return "LoadIcon";
    case 16: return "CreateIcon";
    case 18: return "OpenDirectory";
    case 19: return "LoadPalette";
    case 20: return "OpenCatalog";
    case 21: return "CreatePalette";
    default: return nullptr;    // displays, plug-ins, warnings, application icons
    }
}

int PreloadLinkedObjects(lvAppletRecord *record, const lvAppletContainer *container,
                         const lvPreloadHooks *hooks, void *user, lvPreloadStatus *status)
{
    // The status always describes the step in progress. A command name is set before its call and
    // reset after success, so on failure the caller finds the command and source line that failed.
    status->sourceLine = 0;
    status->commandName = NoCommandName;
    // Linked files are read from the container when they are used, so it has to stay open if there
    // are any. Loaders can ask for the same below.
    status->containerNeeded = record->linkedFiles != nullptr;
    int err = 0;
    int hasDisplay1 = 0, hasBackground1 = 0;
    char *startDir = nullptr;

    // The application icon first, so that the first display shows it.
    if (hooks->setAppIcon) err = hooks->setAppIcon(user, record);
    // First pass: plug-ins the applet links, which may install adapters the loaders need.
    for (lvLinkedObject *o = record->linkedObjects; o && !err; o = o->next) {
        if (o->type == 12 || o->type == 23) {
            status->sourceLine = o->sourceLine;
            status->commandName = "@REQUIRE";
            err = hooks->requirePlugin ? hooks->requirePlugin(user, o, o->type == 12 ? 514 : 770)
                                       : ERR_UNIMPLCMD;
            if (!err) status->commandName = NoCommandName;
        }
        // Collected in the same walk because prepare needs to know about display 1 before anything
        // is loaded, and the third pass tells createDisplay whether there is a background picture
        // 1.
        if (o->type == 10 && o->identifier == 1) hasDisplay1 = 1;
        if (o->type == 0 && o->identifier == 1) hasBackground1 = 1;
    }
    if (!err && hooks->prepare) err = hooks->prepare(user, hasDisplay1);
    if (!err) {
        // Loaders may change the current directory; the applet's own is restored after.
        startDir = getcwd(nullptr, 0);
    }
    // Second pass: each object through its library's preload command.
    for (lvLinkedObject *o = record->linkedObjects; o && !err; o = o->next) {
        const char *command = GetPreloadCommandName(o->type);
        if (!command) continue;
        status->sourceLine = o->sourceLine;
        status->commandName = command;
        lvPreloadHandler handler = o->type < LV_LINKED_TYPES ? hooks->load[o->type] : nullptr;
        // A missing loader is an error here, with the command name already in the status. A
        // missing createDisplay hook is simply passed over in the third pass.
        if (!handler) {
            err = ERR_UNIMPLCMD;
            break;
        }
        char chunkName[1024];
        const char *fileName = o->name ? o->name : "";
        // An object with data is loaded through a chunk name that points into the container, any
        // other through its own file name. The chunk name lives in a local buffer, so a handler
        // that needs it later must copy it.
        if (o->dataSize) {
            if (!MakeLinkedObjectName(container, o, chunkName, sizeof(chunkName))) {
                err = ERR_STACK;
                break;
            }
            fileName = chunkName;
        }
        int keeps = 0;
        err = handler(user, o, fileName, &keeps);
        // Looked at before the error, so a loader that failed after taking hold of the container
        // is still noted.
        if (keeps) status->containerNeeded = 1;
        if (!err) status->commandName = NoCommandName;
    }
    if (startDir) {
        char *now = getcwd(nullptr, 0);
        // The directory is changed back only if it differs or can no longer be told. A failure
        // counts only when nothing failed before, so the first error is the one reported. This
        // comes before the displays are created, so they see the applet's own directory.
        if (!now || std::strcmp(now, startDir) != 0) {
            if (chdir(startDir) != 0 && !err) err = ERR_CHANGEDIR;
        }
        std::free(now);
        std::free(startDir);
    }
    // Third pass: displays, then warnings.
    for (lvLinkedObject *o = record->linkedObjects; o && !err; o = o->next) {
        if (o->type == 10) {
            status->sourceLine = o->sourceLine;
            if (hooks->createDisplay) err = hooks->createDisplay(user, o, hasBackground1);
        } else if (o->type == 14 && !hooks->noDebug) {
            std::string line = std::string("*** WARNING ") + (o->name ? o->name : "") + " ***\n";
            PrintPreloadText(hooks, user, line.c_str());
        }
    }
    // Runs after failures too, so whatever prepare set up can be undone in finish. It is called
    // even when an error kept prepare from running.
    if (hooks->finish) hooks->finish(user);
    if (err) return err;
    status->sourceLine = 0;
    // The objects are used up by a successful preload, so no hook may keep a pointer to one. After
    // an error the list stays and is released with the record.
    FreeLinkedObjectList(&record->linkedObjects);
    return 0;
}

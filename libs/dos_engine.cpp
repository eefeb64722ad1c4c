// dos_engine.cpp - script file handles of the dos library: the file list, opening
// with byte-order marks, and the character, string, line and number readers and
// writers with their encoding rules.
//
// Depends on: runtime/vfile.h (every byte goes through the file layer),
// runtime/encoding.h (UTF-8 decoding and the ISO-8859-1 conversions),
// runtime/errors.h (message arguments), platform/lvplatform.h (allocator).
// Limits: a line or a string is held in memory whole.
#include "libs/dos_engine.h"

#include <algorithm>
#include <cstring>

#include "platform/lvplatform.h"
#include "runtime/encoding.h"
#include "runtime/error_detail.h"
#include "runtime/errors.h"
#include "vm/lvvm.h"  // NumberToInt64: the machine's number-to-integer rule
#include "runtime/objectuse.h"

// ============================================================================
// State
// ============================================================================

static lvDosFileState gDosFiles = {nullptr, 0, 1};

// Hands out the one shared record, not a copy: a changed ioMode or carriageReturn takes effect at
// the next read or write of every handle, those already open included.
lvDosFileState *GetDosFileState() { return &gDosFiles; }

// ============================================================================
// Handles
// ============================================================================

static void UnlinkFileHandle(lvFileHandle *handle)
{
    // p points at the link that leads to a record, first the list head and then each next field,
    // so removing the first handle needs no case of its own. A handle that is not in the list
    // leaves it unchanged.
    for (lvObjectHeader **p = &gDosFiles.files; *p; p = &(*p)->next) {
        if (*p == &handle->header) {
            *p = handle->header.next;
            return;
        }
    }
}

// The handle pointer is dead after this call, also when ERR_WRITE comes back; a caller must not
// retry the close with it.
int CloseFileHandle(lvFileHandle *handle, const lvRefOps *ops, std::string *failedPath)
{
    // Taken out of the list first, so that no lookup can meet the record while its stream and user
    // data are being released.
    UnlinkFileHandle(handle);
    int code = 0;
    if (handle->stream) {
        // The path, for the report, is taken before the close; an adapter's stream is not
        // asked (its Stat may be costly), the report then names no file.
        char path[LV_PATH_SIZE] = "";
        // When the full path cannot be had, the buffer is emptied again, and LostWritesError then
        // leaves out the detail text.
        if (failedPath && !GetVFileAdapterName(handle->stream) && !GetVFileFullPath(handle->stream, path, sizeof path))
            path[0] = 0;
        // Bytes still buffered that cannot be written out (a full disk) are lost bytes.
        if (!CloseVFile(handle->stream)) {
            code = ERR_WRITE;
            if (failedPath) *failedPath = path;
        }
    }
    // The user data sits inside the record, so it has to be released before the record's memory.
    FreeObjectUserData(&handle->header.userData, ops);
    FreeMemory(handle);
    return code;
}

// Takes the list's head again and again; the loop ends because CloseFileHandle unlinks the record
// even when its close fails.
int FreeFileHandles(const lvRefOps *ops, std::string *failedPath)
{
    int first = 0;
    while (gDosFiles.files) {
        std::string path;
        int code = CloseFileHandle(reinterpret_cast<lvFileHandle *>(gDosFiles.files), ops, &path);
        // Only the first failure is kept, with its path, while the remaining handles are still
        // closed.
        if (code && !first) {
            first = code;
            if (failedPath) *failedPath = path;
        }
    }
    return first;
}

// Returns ERR_WRITE in either case, so callers can return its result directly; an empty path only
// means that no detail is set.
int LostWritesError(const std::string &path)
{
    if (!path.empty()) {
        std::string detail = "the file \"" + path + "\" could not be written whole";
        SetErrorDetail(ERR_WRITE, detail.c_str());
    }
    return ERR_WRITE;
}

int FlushFileHandle(lvFileHandle *handle)
{
    // The path is asked for only after a failed flush, so a flush that succeeds costs nothing
    // extra.
    if (FlushVFile(handle->stream)) return 0;
    char path[LV_PATH_SIZE];
    return LostWritesError(GetVFileFullPath(handle->stream, path, sizeof path) ? path : "");
}

int FindFileHandle(lvObjectId id, lvFileHandle **out)
{
    for (lvObjectHeader *h = gDosFiles.files; h; h = h->next) {
        if (ObjectIdMatches(h, id)) {
            MarkObjectInUse(h);
            *out = reinterpret_cast<lvFileHandle *>(h);
            return 0;
        }
    }
    // An identifier with a handle value has no number to report, so the message argument is set
    // only for the numbered form.
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg(id.number);
    return ERR_FINDFILE;
}

// The steps run in a fixed order: check the arguments, close the handle of the same number, open
// the stream, write the mark, then allocate and link the record. A wrong mode or an empty name
// thus leaves an existing handle alone, but a failed open comes after the old one is closed, and
// the number then has no handle.
int OpenFileHandle(int number, bool nilId, const char *name, int mode, int encoding, bool writeBom,
                   const char *adapterList, const void *userTags, const lvRefOps *ops, lvFileHandle **out)
{
    int access;
    switch (mode) {
    case LV_MODE_READ: access = LV_VF_READ; break;
    case LV_MODE_WRITE: access = LV_VF_WRITE; break;
    case LV_MODE_READWRITE: access = LV_VF_UPDATE; break;
    default: return ERR_WRONGUSAGE;
    }
    if (!name || !*name) return ERR_WRONGUSAGE;
    if (!nilId) {
        lvFileHandle *old;
        // Closing comes before opening so that, when both name the same file, the old handle's
        // buffered bytes are out before the new stream starts.
        if (FindFileHandle({number, nullptr}, &old) == 0) {
            if (int code = CheckObjectFree(&old->header)) return code;
            // The file it replaces lost bytes at its close: that is said before anything new.
            std::string lost;
            // The old handle is already gone at this point and the new file has not been opened,
            // so there is nothing to undo.
            if (CloseFileHandle(old, ops, &lost)) return LostWritesError(lost);
        }
    }
    lvVFile *stream = OpenVFile(name, access | LV_VF_ADAPTERS, adapterList, userTags);
    // A read-write open that fails is reported with ERR_WRITEFILE, like a write open.
    if (!stream) return FileOpenError(name, mode == LV_MODE_READ ? ERR_READFILE : ERR_WRITEFILE);
    if (writeBom && mode == LV_MODE_WRITE && (encoding == -1 || encoding == 1)) {
        static const uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};
        if (WriteVFile(stream, kBom, 3) != 3) {
            // No handle owns the stream yet, so each failure from here on has to close it itself.
            CloseVFile(stream);
            return ERR_WRITE;
        }
    }
    auto *handle = static_cast<lvFileHandle *>(AllocMemory(sizeof(lvFileHandle), 1));
    if (!handle) {
        CloseVFile(stream);
        return ERR_MEM;
    }
    InitObjectHeader(&handle->header, LV_FILE_OBJECT, nilId ? 0 : number, nilId);
    handle->mode = mode;
    handle->access = access;
    handle->encoding = encoding;
    handle->stream = stream;
    // Must be -1 and not 0: zero is a valid byte held back, and the first read would return it
    // ahead of the file's own data.
    handle->pendingByte = -1;
    // The record is linked last, once all its fields are set, and at the tail, which keeps the
    // list in creation order.
    lvObjectHeader **tail = &gDosFiles.files;
    while (*tail) tail = &(*tail)->next;
    *tail = &handle->header;
    *out = handle;
    return 0;
}

// ============================================================================
// Byte-level helpers (the I/O mode picks the file layer's operation)
// ============================================================================

static int CheckReadable(const lvFileHandle *handle) { return handle->mode == LV_MODE_WRITE ? ERR_WRITEONLY : 0; }
// A read-write handle passes both this check and CheckReadable; each refuses just the one opposite
// mode.
static int CheckWritable(const lvFileHandle *handle) { return handle->mode == LV_MODE_READ ? ERR_READONLY : 0; }

// Up to count bytes; the count read.
static int64_t ReadUpTo(lvFileHandle *handle, void *buffer, int64_t count)
{
    // Leaves before the held byte is touched: a read of nothing must not use it up.
    if (count <= 0) return 0;
    int64_t given = 0;
    // The held byte comes before anything in the stream. With 'A' held and count 4, 'A' goes to
    // the first place, up to 3 bytes are read behind it, and the result is their number plus 1.
    if (handle->pendingByte >= 0) {
        *static_cast<uint8_t *>(buffer) = uint8_t(handle->pendingByte);
        handle->pendingByte = -1;
        buffer = static_cast<uint8_t *>(buffer) + 1;
        // A request for one byte is met by the held byte alone; asking a pipe for more here could
        // wait for data nobody wanted.
        if (--count == 0) return 1;
        given = 1;
    }
    int64_t n = gDosFiles.ioMode ? ReadVFileUnbuffered(handle->stream, buffer, count)
                                 : ReadVFile(handle->stream, buffer, count);
    // A failed read gives 0, or 1 when the held byte was delivered, so callers see a failure as a
    // short read and never as a negative count.
    return n < 0 ? given : n + given;
}

// One byte, or -1 at the end (or on a failed read).
static int ReadOneByte(lvFileHandle *handle)
{
    // Emptied before the stream is read again, so there is never more than one byte to hold back.
    if (handle->pendingByte >= 0) {
        int b = handle->pendingByte;
        handle->pendingByte = -1;
        return b;
    }
    if (!gDosFiles.ioMode) return ReadVFileByte(handle->stream);
    uint8_t b;
    return ReadVFileUnbuffered(handle->stream, &b, 1) == 1 ? b : -1;
}

static int WriteRaw(lvFileHandle *handle, const void *bytes, size_t count)
{
    // Writing nothing succeeds without a call to the file layer, for instance for an empty string.
    if (count == 0) return 0;
    int64_t n = gDosFiles.ioMode ? WriteVFileUnbuffered(handle->stream, bytes, int64_t(count))
                                 : WriteVFile(handle->stream, bytes, int64_t(count));
    // A partly written block counts as a failure; the bytes that did go out are not taken back.
    return n == int64_t(count) ? 0 : ERR_WRITE;
}

static int WriteOneByte(lvFileHandle *handle, int byte)
{
    // The unbuffered mode goes through WriteRaw with a block of one byte, so the choice of
    // operation and the short-write check stay the same.
    if (gDosFiles.ioMode) {
        uint8_t b = uint8_t(byte);
        return WriteRaw(handle, &b, 1);
    }
    return WriteVFileByte(handle->stream, byte) == 1 ? 0 : ERR_WRITE;
}

int ReadHandleBytes(lvFileHandle *handle, void *buffer, size_t count)
{
    if (int code = CheckReadable(handle)) return code;
    // On ERR_READ the bytes that were there have been consumed and stand at the start of the
    // buffer.
    return ReadUpTo(handle, buffer, int64_t(count)) == int64_t(count) ? 0 : ERR_READ;
}

int WriteHandleBytes(lvFileHandle *handle, const void *bytes, size_t count)
{
    if (int code = CheckWritable(handle)) return code;
    return WriteRaw(handle, bytes, count);
}

// The rest of the stream from the current position.
static int ReadRest(lvFileHandle *handle, std::string *out)
{
    char block[16384];
    for (;;) {
        int64_t n = ReadUpTo(handle, block, sizeof block);
        if (n <= 0) break;
        out->append(block, size_t(n));
        // A short block ends the loop only when the stream also says it is at its end; a pipe may
        // give less than a block and still have more to come.
        if (n < int64_t(sizeof block) && IsVFileEof(handle->stream)) break;
    }
    return 0;
}

// Exactly length bytes, or ERR_READ when the stream ends first. The string grows with
// what the stream gives, a block at a time: a length far past the end of the file is a
// short read, not a request for that much memory before the first byte is read. A pipe
// or an adapter that gives less than a block is read on until it gives nothing.
static int ReadExactly(lvFileHandle *handle, int64_t length, std::string *out)
{
    int64_t block = int64_t(64) << 10;
    // Bytes already in the string count towards length, so callers pass it in empty.
    while (int64_t(out->size()) < length) {
        int64_t want = std::min(length - int64_t(out->size()), block);
        size_t at = out->size();
        out->resize(at + size_t(want));
        int64_t n = ReadUpTo(handle, out->data() + at, want);
        // Cuts the string back to what was really read; after a short read it holds just the bytes
        // that were there, not the zeros that resize added.
        out->resize(at + size_t(n > 0 ? n : 0));
        if (n <= 0) return ERR_READ;
        // The block doubles only after a full read, from 64 KB up to 64 MB. A length of 200 KB is
        // asked for as 64, 128 and then the remaining 8 KB.
        if (n == want && block < (int64_t(64) << 20)) block *= 2;
    }
    return 0;
}

// ============================================================================
// Text conversion
// ============================================================================

int ConvertHandleText(std::string *text, int from, int to)
{
    if (from == to || (from != 0 && from != 1) || (to != 0 && to != 1) || text->empty()) return 0;
    // The converter's result ends at its first zero byte, so the text goes through it in
    // the runs between zero bytes (a zero byte is never part of a longer character).
    std::string out;
    // For "a", zero, "b" the runs are "a" and "b", with the zero byte copied between them. A text
    // ending in a zero byte makes one more round with an empty run, which is not converted, and so
    // keeps that last zero.
    size_t start = 0;
    for (;;) {
        size_t zero = text->find('\0', start);
        size_t end = zero == std::string::npos ? text->size() : zero;
        if (end > start) {
            uint32_t tags[3] = {1, uint32_t(end - start), 0};
            char *converted = ConvertTextEncoding(text->data() + start, from, to, tags);
            if (!converted) return ERR_TEXTCONVERT2;
            out += converted;
            FreeMemory(converted);
        }
        if (zero == std::string::npos) break;
        out += '\0';
        start = zero + 1;
    }
    // The caller's text is replaced only here, so a run that fails to convert leaves it as it was.
    text->swap(out);
    return 0;
}

// ============================================================================
// Characters
// ============================================================================

// One UTF-8 character; byte-order marks are skipped. eof (may be null) is set when
// the stream ended before the lead byte (the result is then ERR_READ).
static int ReadUtf8Char(lvFileHandle *handle, uint32_t *code, std::string *bytesOut, bool *eof)
{
    // Goes round again only after a byte-order mark, wherever in the stream it stands. A stream
    // that holds nothing but the mark therefore ends as a clean end of file.
    for (;;) {
        int lead = ReadOneByte(handle);
        if (lead < 0) {
            if (eof) *eof = true;
            return ERR_READ;
        }
        char seq[4] = {char(lead)};
        // The high bits of the lead byte give the length: 0xC3 makes 2, 0xE2 makes 3, 0xF0 makes
        // 4. A stray continuation byte such as 0x80 is taken as length 1 and is then refused by
        // ValidateUtf8.
        int length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
        for (int i = 1; i < length; i++) {
            int c = ReadOneByte(handle);
            // The stream ended inside a character: eof stays unset, which lets ReadHandleString
            // tell this from an end between characters.
            if (c < 0) return ERR_READ;
            seq[i] = char(c);
        }
        if (length == 3 && uint8_t(seq[0]) == 0xEF && uint8_t(seq[1]) == 0xBB && uint8_t(seq[2]) == 0xBF) continue;
        // The bytes of a refused sequence stay consumed; the next read goes on behind them.
        if (!ValidateUtf8(seq, size_t(length), nullptr)) return ERR_INVALIDUTF8;
        DecodeUtf8(seq, seq + length, code);
        if (bytesOut) bytesOut->append(seq, size_t(length));
        return 0;
    }
}

int ReadHandleChar(lvFileHandle *handle, int requested, uint32_t *code)
{
    if (int c = CheckReadable(handle)) return c;
    // No eof flag is asked for, so the end of the file and a character cut short both come back as
    // ERR_READ.
    if (requested != 0 && requested != -1 && handle->encoding != 0) return ReadUtf8Char(handle, code, nullptr, nullptr);
    int b = ReadOneByte(handle);
    if (b < 0) return ERR_READ;
    *code = uint32_t(b);
    return 0;
}

int WriteHandleChar(lvFileHandle *handle, uint32_t code, int requested)
{
    if (int c = CheckWritable(handle)) return c;
    if (requested != 0 && requested != -1 && handle->encoding != 0) {
        if (code == 0) return ERR_WRONGUSAGE;
        char seq[4];
        int n = PutUtf8(seq, code);  // a code above U+10FFFF gives '?'

        return WriteRaw(handle, seq, size_t(n));
    }
    // Only the low byte is written: code 0x20AC leaves as 0xAC.
    return WriteOneByte(handle, int(code & 0xFF));
}

// ============================================================================
// Strings
// ============================================================================

int ReadHandleString(lvFileHandle *handle, int64_t length, int requested, int defaultEncoding, bool raw,
                     std::string *out)
{
    (void)defaultEncoding;
    if (int c = CheckReadable(handle)) return c;
    out->clear();
    if (length < 0) return ERR_WRONGUSAGE;
    int fileEncoding = handle->encoding;
    // These two cases are a plain copy: no check of the characters, no mark skipped and no
    // conversion.
    if (raw || (length == 0 && fileEncoding == -1)) {
        if (length == 0) return ReadRest(handle, out);
        return ReadExactly(handle, length, out);
    }
    // The handle's own encoding decides how the bytes are read and what length counts; the
    // requested one steps in only for a handle with the default encoding.
    int encoding = fileEncoding != -1 ? fileEncoding : requested;
    int target = -1;
    // The result is converted only when the handle has a fixed encoding that differs from the
    // request. A UTF-8 handle asked for 0 gives target 0; an ISO-8859-1 handle gives target 1 even
    // when the request is -1.
    if (fileEncoding != -1 && requested != fileEncoding) target = fileEncoding == 1 ? requested : 1;
    if (encoding == 1) {
        for (int64_t i = 0; length == 0 || i < length; i++) {
            uint32_t code;
            bool eof = false;
            int r = ReadUtf8Char(handle, &code, out, &eof);
            // Reading to the end stops cleanly only between characters. With a given length the
            // same end is an error, because characters are still owed.
            if (r == ERR_READ && eof && length == 0) break;
            if (r) return r;
        }
    } else if (length == 0) {
        ReadRest(handle, out);
    } else if (int code = ReadExactly(handle, length, out)) {
        return code;
    }
    if (target != -1) return ConvertHandleText(out, encoding, target);
    return 0;
}

int WriteHandleString(lvFileHandle *handle, const char *text, size_t size, int64_t length, int source, bool raw)
{
    if (int c = CheckWritable(handle)) return c;
    // With source -1 the length below counts bytes and the UTF-8 check is skipped.
    if (raw) source = -1;
    size_t count = size;
    if (source == 1) {
        // Also replaces count, until now the size in bytes, by the number of characters, which the
        // length is measured against below.
        if (!ValidateUtf8(text, size, &count)) {
            SetErrorNumberArg(2);
            return ERR_INVALIDUTF8ARG;
        }
    }
    if (length < 0) return ERR_WRONGUSAGE;
    size_t bytes = size;
    if (length != 0) {
        if (uint64_t(length) > count) return ERR_STRTOOSHORT;
        // Turns a character count into a byte count so that no character is cut: in a text of a
        // two-byte character and "!", length 1 gives 2 bytes.
        bytes = source == 1 ? Utf8ByteOffset(text, size_t(length)) : size_t(length);
    }
    std::string converted(text, bytes);
    // A source of -1 with a fixed handle encoding gets this far too, but ConvertHandleText leaves
    // such a pair unchanged.
    if (!raw && handle->encoding != -1 && handle->encoding != source) {
        if (int code = ConvertHandleText(&converted, source, handle->encoding)) return code;
    }
    return WriteRaw(handle, converted.data(), converted.size());
}

// ============================================================================
// Lines
// ============================================================================

int ReadHandleLine(lvFileHandle *handle, bool keepEnd, int defaultEncoding, std::string *out)
{
    if (int c = CheckReadable(handle)) return c;
    out->clear();
    bool sawCr = false, sawLf = false;
    for (;;) {
        int c = ReadOneByte(handle);
        if (c < 0) {
            // ReadOneByte gives -1 for the end and for a failure alike; only the stream can tell
            // them apart. The end itself is no error here, even when nothing was read, so an empty
            // result may be an empty line or the end of the file.
            if (!IsVFileEof(handle->stream)) return ERR_READ;
            break;
        }
        // After a CR one more byte has to be read to see whether an LF belongs to it. "a", CR, LF
        // ends with both flags set; in "a", CR, "b" the "b" starts the next line.
        if (sawCr) {
            if (c == '\n') {
                sawLf = true;
            } else {
                // Give the byte back so that the next line starts with it; a stream
                // that cannot move back (a pipe) keeps it in the handle instead.
                if (SeekVFile(handle->stream, -1, 0) == -1) handle->pendingByte = c;
            }
            break;
        }
        if (c == '\n') {
            sawLf = true;
            break;
        }
        if (c == '\r') {
            sawCr = true;
            continue;
        }
        out->push_back(char(c));
    }
    // Puts back exactly the end that was found, so a last line without a line end gets none.
    if (keepEnd) {
        if (sawCr) out->push_back('\r');
        if (sawLf) out->push_back('\n');
    }
    int encoding = handle->encoding;
    bool utf8 = encoding == 1 || (encoding == -1 && defaultEncoding == 1);
    // Tested on each line and not just the first of the file, since the handle keeps no record of
    // where a line began.
    if (utf8 && out->size() > 2 && std::memcmp(out->data(), "\xEF\xBB\xBF", 3) == 0) out->erase(0, 3);
    // Converting after the split works because CR and LF are the same single bytes in both
    // encodings.
    if (encoding != -1 && encoding != defaultEncoding) return ConvertHandleText(out, encoding, defaultEncoding);
    return 0;
}

int WriteHandleLine(lvFileHandle *handle, const char *text, size_t size, int defaultEncoding)
{
    if (int c = CheckWritable(handle)) return c;
    std::string line(text, size);
    // The text is converted before the line end is added, and a failed conversion writes nothing.
    if (handle->encoding != -1 && handle->encoding != defaultEncoding) {
        if (int code = ConvertHandleText(&line, defaultEncoding, handle->encoding)) return code;
    }
    // The text and its line end in one write: a run that ends under way (a display server
    // gone) keeps the line whole or not at all. A short write of the line end is as much
    // a failure as one of the text.
    if (gDosFiles.carriageReturn) line += '\r';
    line += '\n';
    return WriteRaw(handle, line.data(), line.size());
}

// ============================================================================
// Numbers
// ============================================================================

int SeekFileHandle(lvFileHandle *handle, int64_t position, int origin)
{
    if (origin < 0 || origin > 2) return ERR_WRONGUSAGE;
    if (position == -1 && origin == 1) {
        position = 0;
        origin = 2;
    }
    // With a byte held back the stream stands one past the script's position. If the stream is at
    // 11 and the held byte came from 10, a seek by 0 becomes a seek by -1 and lands on 10.
    if (origin == 0 && handle->pendingByte >= 0) position--;  // the byte held back counts as unread
    // A byte left here would be delivered first at the new position, ahead of the data that stands
    // there.
    handle->pendingByte = -1;
    return SeekVFile(handle->stream, position, origin) == -1 ? ERR_SEEKFILE : 0;
}

bool IsFileHandleAtEnd(const lvFileHandle *handle)
{
    return handle->pendingByte < 0 && IsVFileEof(handle->stream);
}

// Reads the stream itself, not a handle, so neither a held byte nor ioMode plays a part. A line of
// 2500 characters comes in pieces of 1024, 1024 and 452, with nothing to mark that they belong
// together.
bool ReadLinePiece(lvVFile *stream, std::string *line)
{
    line->clear();
    bool any = false;
    while (line->size() < 1024) {
        int c = ReadVFileByte(stream);
        if (c < 0) break;
        // Set for a line end as well, so an empty line returns true with an empty string and only
        // a read that got no byte returns false.
        any = true;
        if (c == '\n') break;
        if (c != '\r') line->push_back(char(c));
    }
    return any;
}

int ReadHandleNumber(lvFileHandle *handle, int size, int flags, uint64_t *out)
{
    if (int c = CheckReadable(handle)) return c;
    uint8_t b[8];
    // Keeps the reads below within the 8 bytes of b.
    if (size < 1 || size > 8) return ERR_WRONGUSAGE;
    if (ReadUpTo(handle, b, size) != size) return ERR_READ;
    uint64_t v = 0;
    for (int i = 0; i < size; i++) {
        // Takes the most significant byte first in either order. The bytes 34 12 (hex) with
        // LV_IO_LITTLEENDIAN are read as b[1], then b[0], and give 0x1234; without the flag they
        // give 0x3412.
        int k = (flags & LV_IO_LITTLEENDIAN) ? size - 1 - i : i;
        v = (v << 8) | b[k];
    }
    *out = v;
    return 0;
}

int WriteHandleNumber(lvFileHandle *handle, int size, int flags, uint64_t value)
{
    if (int c = CheckWritable(handle)) return c;
    if (size < 1 || size > 8) return ERR_WRONGUSAGE;
    uint8_t b[8];
    for (int i = 0; i < size; i++) {
        // Goes from the least significant byte up: 0x1234 in 2 bytes is stored as 34 12 with
        // LV_IO_LITTLEENDIAN and as 12 34 without. Bits above size bytes are dropped.
        int k = (flags & LV_IO_LITTLEENDIAN) ? i : size - 1 - i;
        b[k] = uint8_t(value >> (8 * i));
    }
    return WriteRaw(handle, b, size_t(size));
}

int ReadHandleInteger(lvFileHandle *handle, int size, int flags, double *out)
{
    // Four bytes are signed unless LV_IO_UNSIGNED is given; other sizes are unsigned unless
    // LV_IO_SIGNED is given.
    bool isSigned = size == 4 ? !(flags & LV_IO_UNSIGNED) : (flags & LV_IO_SIGNED) != 0;
    if (size == 4 && (flags & LV_IO_FAKE64)) {
        if (flags & LV_IO_UNSIGNED) return ERR_WRONGUSAGE;
        // Eight bytes go into a double, which holds whole numbers exactly only up to 2^53; larger
        // ones are rounded.
        size = 8;
        isSigned = true;
    }
    uint64_t v;
    if (int e = ReadHandleNumber(handle, size, flags, &v)) return e;
    if (isSigned) {
        // Moves the value's top bit up to bit 63 and back down, which spreads the sign. For size 1
        // the shift is 56 and 0xFF becomes -1; for size 8 it is 0.
        int shift = 64 - 8 * size;
        *out = double(int64_t(v << shift) >> shift);
    } else {
        *out = double(v);
    }
    return 0;
}

int ReadHandleFloat(lvFileHandle *handle, int size, int flags, double *out)
{
    if (size != 4 && size != 8) return ERR_WRONGUSAGE;
    uint64_t v;
    if (int e = ReadHandleNumber(handle, size, flags, &v)) return e;
    if (size == 4) {
        // ReadHandleNumber has already settled the byte order and left the pattern in the low 32
        // bits; it is copied as bits, not converted as a number.
        uint32_t w = uint32_t(v);
        float f;
        std::memcpy(&f, &w, 4);
        *out = f;
    } else {
        std::memcpy(out, &v, 8);
    }
    return 0;
}

int WriteHandleInteger(lvFileHandle *handle, int size, int flags, double value)
{
    uint64_t bits = uint64_t(NumberToInt64(value));
    if (size == 4) {
        if (flags & LV_IO_FAKE64) {
            if (flags & LV_IO_UNSIGNED) return ERR_WRONGUSAGE;
            size = 8;
        } else if (flags & LV_IO_UNSIGNED) {
            // Written as a negated range so that a NaN, for which both comparisons are false, is
            // refused too. A fraction such as -0.5 passes.
            if (!(value > -1.0 && value < 4294967296.0)) return ERR_OUTOFRANGE;
            bits = uint64_t(NumberToInt64(value));
        }
    }
    // Apart from the unsigned 4-byte case no range is checked: 300 written with size 1 leaves as
    // 44.
    return WriteHandleNumber(handle, size, flags, bits);
}

int WriteHandleFloat(lvFileHandle *handle, int size, int flags, double value)
{
    uint64_t bits;
    if (size == 4) {
        // Narrowing to single precision may round the value, so reading it back need not give the
        // same double.
        float f = float(value);
        uint32_t w;
        std::memcpy(&w, &f, 4);
        bits = w;
    } else if (size == 8) {
        std::memcpy(&bits, &value, 8);
    } else {
        return ERR_WRONGUSAGE;
    }
    return WriteHandleNumber(handle, size, flags, bits);
}

// ============================================================================
// Directory trees linked into an applet
// ============================================================================

struct lvLinkedAppletFile {
    std::string path;    // the applet file
    int64_t baseOffset;  // the applet's offset inside it
};
static lvLinkedAppletFile gLinkedApplet = {"", 0};

void SetLinkedAppletFile(const char *path, int64_t baseOffset)
{
    // The path is copied, so the caller's string need not last. A null path clears it, and
    // MakeLinkedFileName then fails.
    gLinkedApplet.path = path ? path : "";
    gLinkedApplet.baseOffset = baseOffset;
}

// Walks siblings in a loop and goes into children by recursion, so the stack grows with the depth
// of the tree and not with its number of entries. A null tree is fine.
void FreeLinkedDirTree(lvLinkedDirEntry *tree)
{
    while (tree) {
        // The link is read before the entry that holds it is freed; the name needs no call of its
        // own because it lies in the same block.
        lvLinkedDirEntry *next = tree->next;
        FreeLinkedDirTree(tree->children);
        FreeMemory(tree);
        tree = next;
    }
}

// Reads one level (up to its closing kind byte) at *pos. 0 or ERR_MEM.
static int LoadTreeLevel(const uint8_t *data, size_t size, size_t *pos, int depth, lvLinkedDirEntry **out)
{
    lvLinkedDirEntry **tail = out;
    *out = nullptr;
    // Bounds the recursion by a fixed depth instead of by the data, and with it that of
    // FreeLinkedDirTree and FindInLevel, which go down the same levels.
    if (depth > 256) return ERR_MEM;
    for (;;) {
        if (*pos >= size) return ERR_MEM;
        uint8_t kind = data[(*pos)++];
        if (kind == 0) return 0;
        // Compared as what is left, not as *pos + 2: *pos never passes size, so the subtraction
        // cannot wrap round.
        if (size - *pos < 2) return ERR_MEM;
        size_t nameLength = size_t(data[*pos]) << 8 | data[*pos + 1];
        *pos += 2;
        if (size - *pos < nameLength) return ERR_MEM;
        // One block holds the record, the name and its closing zero. That zero, the links and the
        // file's isDirectory are not written here, so the code counts on the block coming back
        // zeroed.
        auto *e = static_cast<lvLinkedDirEntry *>(AllocMemory(sizeof(lvLinkedDirEntry) + nameLength + 1, 1));
        if (!e) return ERR_MEM;
        e->name = reinterpret_cast<char *>(e + 1);
        std::memcpy(e->name, data + *pos, nameLength);
        *pos += nameLength;
        *tail = e;
        // The entry is already in the tree before its remaining fields are read, so that
        // LoadLinkedDirTree can free it when the data ends here.
        tail = &e->next;
        if (kind == 1) {
            if (size - *pos < 8) return ERR_MEM;
            const uint8_t *p = data + *pos;
            e->offset = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
            e->size = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
            *pos += 8;
        } else {
            e->isDirectory = 1;
            if (int code = LoadTreeLevel(data, size, pos, depth + 1, &e->children)) return code;
        }
    }
}

int LoadLinkedDirTree(const uint8_t *data, size_t size, size_t *used, lvLinkedDirEntry **out)
{
    size_t pos = 0;
    lvLinkedDirEntry *tree = nullptr;
    if (int code = LoadTreeLevel(data, size, &pos, 0, &tree)) {
        // A failure at any depth leaves the entries read so far linked from tree, and they are
        // released together.
        FreeLinkedDirTree(tree);
        *out = nullptr;
        return code;
    }
    *out = tree;
    // Counts the closing kind byte as well, so the caller can go on reading right behind the tree.
    if (used) *used = pos;
    return 0;
}

static lvLinkedDirEntry *FindInLevel(lvLinkedDirEntry *level, const std::string &parent, const std::string &wanted)
{
    for (lvLinkedDirEntry *e = level; e; e = e->next) {
        // Builds the path from the top level down: entry "a.png" in directory "img" is compared as
        // "img/a.png".
        std::string path = parent.empty() ? e->name : parent + "/" + e->name;
        for (char &c : path)
            if (c == '\\') c = '/';
        // Tested before the children are searched, and for directories too, so a path may name a
        // directory; of several equal paths the first in tree order wins.
        if (StrCmpNoCase(path.c_str(), wanted.c_str()) == 0) return e;
        if (e->isDirectory) {
            if (lvLinkedDirEntry *found = FindInLevel(e->children, path, wanted)) return found;
        }
    }
    return nullptr;
}

lvLinkedDirEntry *FindLinkedDirEntry(lvLinkedDirEntry *tree, const char *path)
{
    std::string wanted = path ? path : "";
    // Backslashes are turned round here once for the wanted path, and in FindInLevel for each
    // entry's, so both kinds of separator match each other.
    for (char &c : wanted)
        if (c == '\\') c = '/';
    return FindInLevel(tree, "", wanted);
}

int MakeLinkedFileName(const lvLinkedDirEntry *entry, char *buffer, size_t size)
{
    if (gLinkedApplet.path.empty()) return ERR_MEM;
    // Added in 64 bits, since the sum can pass the 32-bit range of the entry's offset. An applet
    // at 4096 with data at 100 gives 4196 in the file.
    int64_t offset = gLinkedApplet.baseOffset + int64_t(entry->offset);
    if (!MakeChunkName(entry->name, buffer, size, nullptr, offset, entry->size, 0, gLinkedApplet.path.c_str()))
        return ERR_MEM;
    return 0;
}

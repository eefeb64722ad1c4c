// lib_dos_files.cpp - the dos library's commands of file handles (open, read, write,
// seek, modes), of whole files (FileAttributes, FileToString, StringToFile, FileLines)
// and of virtual files. Their table is lib_dos.cpp's; libs/lib_dos_cmds.h is shared.
//
// Depends on: libs/dos_engine.h (file handles), libs/dos_paths.h (whole files),
// libs/dos_options.h, runtime/vdir.h (virtual files). Script thread only.
#include "libs/lib_dos.h"
#include "libs/lib_dos_cmds.h"

#include <string>
#include <vector>

#include "libs/dos_engine.h"
#include "libs/dos_options.h"
#include "libs/dos_paths.h"
#include "libs/fsadapter.h"
#include "runtime/vdir.h"

// ==== Files ==========================================================================

// An identifier that names no open file is the command's answer, as an unknown brush or
// sample is: the error mode and the catching calls see it.
static lvFileHandle *CheckFileHandle(lvState *L, int i)
{
    // The engine looks the identifier up and answers with a code, where 0 means that h has been
    // set.
    lvObjectId id = GetObjectIdArg(L, i);
    lvFileHandle *h;
    // AnswerCommandError must not come back here: h would go out unset, and the commands below use
    // the result without testing it.
    if (int code = FindFileHandle(id, &h)) AnswerCommandError(L, code);
    return h;
}

// OpenFile(id or Nil, name, mode = MODE_READ, options)
int CmdOpenFile(lvState *L)
{
    CheckArgs(L, 2, 4);
    // The type is tested before the number is read because Nil is a valid first argument. It
    // leaves the choice of identifier to the engine, and the handle is then the command's return
    // value.
    bool nilId = GetValueType(L, 1) == LV_TNIL;
    int number = nilId ? 0 : ReadInt32Arg(L, 1);
    std::string name = ReadStringArgCopy(L, 2);
    int mode = ReadOptionalInt32Arg(L, 3, LV_MODE_READ);
    // Other modes are refused before anything is resolved or opened.
    if (mode != LV_MODE_READ && mode != LV_MODE_WRITE && mode != LV_MODE_READWRITE) return ERR_WRONGUSAGE;
    if (name.empty()) return ERR_WRONGUSAGE;
    // Reading finds the files linked into the applet first.
    if (mode == LV_MODE_READ) name = ResolveLinkedFileName(L, name.c_str(), 0, nullptr);
    // The check follows the linked file lookup because the resolved name is the one that gets
    // opened, and it may be longer than the script's.
    CheckPathLength(L, name);
    std::string adapter;
    // -1 is what the engine gets when there is no options table or the table names no encoding.
    int encoding = -1;
    bool writeBom = false;
    lvCommandTags tags;
    if (GetStackTop(L) >= 4) {
        CheckTableArg(L, 4);
        adapter = ReadAdapterOption(L, 4);
        ReadTagsOption(L, 4, &tags);
        encoding = int(IntOption(L, 4, "encoding", -1));
        writeBom = SwitchOption(L, 4, "writebom", false);
    }
    lvFileHandle *h;
    // A non-zero result is an error code and goes back as the command's own answer; h is used only
    // after a 0.
    if (int code = OpenFileHandle(number, nilId, name.c_str(), mode, encoding, writeBom, AdapterOrNull(adapter),
                                  tags.list, DosRefOps(L), &h))
        return code;
    // A command returns the number of values it pushed. With a number given by the script there is
    // nothing to hand back, as the script already knows the identifier.
    if (!nilId) return 0;
    PushHandleOf(L, &h->header);
    return 1;
}

int CmdCloseFile(lvState *L)
{
    CheckArgs(L, 1, 1);
    lvFileHandle *handle = CheckFileHandle(L, 1);
    // This must come before the close: a handle still in use is refused while it is intact, and
    // the script can try again later.
    if (int code = CheckObjectFree(&handle->header)) return code;
    // The handle is gone either way; bytes the close could not write out are reported.
    std::string lost;
    // A non-zero result means that bytes were lost; the text in lost then goes into the error.
    return CloseFileHandle(handle, DosRefOps(L), &lost) ? LostWritesError(lost) : 0;
}

int CmdEof(lvState *L)
{
    CheckArgs(L, 1, 1);
    lvFileHandle *h = CheckFileHandle(L, 1);
    PushNumber(L, IsFileHandleAtEnd(h) ? 1 : 0);
    return 1;
}

static int ReadEncodingArg(lvState *L, int i)
{
    // The default is looked up at each call, so a change of the default encoding applies from the
    // next read or write that names none.
    return HasArg(L, i) ? ReadInt32Arg(L, i) : DefaultEncoding();
}

int CmdReadChr(lvState *L)
{
    CheckArgs(L, 1, 2);
    lvFileHandle *h = CheckFileHandle(L, 1);
    uint32_t code;
    // Nothing is pushed on failure: the error code alone is returned, and code is used only after
    // a successful read.
    if (int e = ReadHandleChar(h, ReadEncodingArg(L, 2), &code)) return e;
    PushNumber(L, code);
    return 1;
}

// Reads an integer of size bytes and pushes it signed or unsigned.
static int ReadIntegerCommand(lvState *L, int size)
{
    CheckArgs(L, 1, 2);
    lvFileHandle *h = CheckFileHandle(L, 1);
    double value;
    // The value travels as a double, which holds every 32-bit integer exactly, signed or unsigned,
    // so the 4-byte form loses nothing.
    if (int e = ReadHandleInteger(h, size, ReadOptionalFlagsArg(L, 2), &value)) return e;
    PushNumber(L, value);
    return 1;
}

int CmdReadByte(lvState *L) { return ReadIntegerCommand(L, 1); }
int CmdReadShort(lvState *L) { return ReadIntegerCommand(L, 2); }
int CmdReadInt(lvState *L) { return ReadIntegerCommand(L, 4); }

int CmdReadFloat(lvState *L)
{
    CheckArgs(L, 1, 3);
    lvFileHandle *h = CheckFileHandle(L, 1);
    // Without a second argument 8 bytes are read. The size is not tested here; a refusal by the
    // engine comes back as its error code.
    int size = ReadOptionalInt32Arg(L, 2, 8);
    int flags = ReadOptionalFlagsArg(L, 3);
    double value;
    if (int e = ReadHandleFloat(h, size, flags, &value)) return e;
    PushNumber(L, value);
    return 1;
}

// Serves ReadString and ReadBytes. The raw form takes no encoding argument and passes -1 in its
// place; the other form takes one as its third argument, or the default. An omitted length is
// passed on as 0.
static int ReadStringCommand(lvState *L, bool raw)
{
    CheckArgs(L, 1, raw ? 2 : 3);
    lvFileHandle *h = CheckFileHandle(L, 1);
    long long length = ReadOptionalIntArg(L, 2, 0);
    int encoding = raw ? -1 : ReadEncodingArg(L, 3);
    std::string out;
    if (int e = ReadHandleString(h, length, encoding, DefaultEncoding(), raw, &out)) return e;
    // The size is given explicitly, so zero bytes inside the data reach the script.
    PushSizedString(L, out.data(), out.size());
    return 1;
}

int CmdReadString(lvState *L) { return ReadStringCommand(L, false); }
int CmdReadBytes(lvState *L) { return ReadStringCommand(L, true); }

int CmdReadLine(lvState *L)
{
    CheckArgs(L, 1, 2);
    lvFileHandle *h = CheckFileHandle(L, 1);
    // The number 0 is tested separately so that it counts as false whatever the machine's own
    // truth rule says: an omitted argument, False and 0 leave keep false, while True and 1 set it.
    bool keep = HasArg(L, 2) && ValueToBoolean(L, 2) && !(GetValueType(L, 2) == LV_TNUMBER && ValueToNumber(L, 2) == 0);
    std::string out;
    if (int e = ReadHandleLine(h, keep, DefaultEncoding(), &out)) return e;
    PushSizedString(L, out.data(), out.size());
    return 1;
}

int CmdWriteChr(lvState *L)
{
    CheckArgs(L, 2, 3);
    lvFileHandle *h = CheckFileHandle(L, 1);
    uint32_t code = ReadUnsigned32Arg(L, 2);
    // The engine's code is the command's return value: 0 is both success and "no values pushed".
    return WriteHandleChar(h, code, ReadEncodingArg(L, 3));
}

// Shared by the three integer writers, which differ only in size. The number is handed over as a
// double, and fitting it into 1, 2 or 4 bytes is the engine's task.
static int WriteIntegerCommand(lvState *L, int size)
{
    CheckArgs(L, 2, 3);
    lvFileHandle *h = CheckFileHandle(L, 1);
    double value = CheckNumberArg(L, 2);
    return WriteHandleInteger(h, size, ReadOptionalFlagsArg(L, 3), value);
}

int CmdWriteByte(lvState *L) { return WriteIntegerCommand(L, 1); }
int CmdWriteShort(lvState *L) { return WriteIntegerCommand(L, 2); }
int CmdWriteInt(lvState *L) { return WriteIntegerCommand(L, 4); }

int CmdWriteFloat(lvState *L)
{
    CheckArgs(L, 2, 4);
    lvFileHandle *h = CheckFileHandle(L, 1);
    double value = CheckNumberArg(L, 2);
    int size = ReadOptionalInt32Arg(L, 3, 8);
    int flags = ReadOptionalFlagsArg(L, 4);
    return WriteHandleFloat(h, size, flags, value);
}

// The mirror of ReadStringCommand: the raw form allows three arguments and passes -1 as the
// encoding, the text form allows a fourth for it.
static int WriteStringCommand(lvState *L, bool raw)
{
    CheckArgs(L, 2, raw ? 3 : 4);
    lvFileHandle *h = CheckFileHandle(L, 1);
    size_t n;
    const char *s = CheckStringArg(L, 2, &n);
    long long length = ReadOptionalIntArg(L, 3, 0);
    int encoding = raw ? -1 : ReadEncodingArg(L, 4);
    // Both the string's own size n and the length asked for are passed; an omitted length goes in
    // as 0.
    int code = WriteHandleString(h, s, n, length, encoding, raw);
    // The engine knows nothing of argument positions, so the error is told here that the bad text
    // was argument 2. Other codes go back as they are.
    if (code == ERR_INVALIDUTF8ARG) GetVMHost()->SetErrorNumberArg(2);
    return code;
}

int CmdWriteString(lvState *L) { return WriteStringCommand(L, false); }
int CmdWriteBytes(lvState *L) { return WriteStringCommand(L, true); }

int CmdWriteLine(lvState *L)
{
    CheckArgs(L, 2, 2);
    lvFileHandle *h = CheckFileHandle(L, 1);
    size_t n;
    const char *s = CheckStringArg(L, 2, &n);
    // There is no encoding argument here: a line is written with the default encoding, as
    // CmdReadLine reads with it.
    return WriteHandleLine(h, s, n, DefaultEncoding());
}

int CmdSeek(lvState *L)
{
    CheckArgs(L, 2, 3);
    lvFileHandle *h = CheckFileHandle(L, 1);
    long long position = ReadIntArg(L, 2);
    // The offset is a 64-bit value, so positions past 4 GB can be given. An omitted third argument
    // is passed as 1.
    return SeekFileHandle(h, position, ReadOptionalInt32Arg(L, 3, 1));
}

int CmdFilePos(lvState *L)
{
    CheckArgs(L, 1, 1);
    lvFileHandle *h = CheckFileHandle(L, 1);
    // A move by nothing serves as a query: the result of the seek is the current position. As a
    // double it is exact up to 2^53.
    PushNumber(L, double(SeekVFile(h->stream, 0, 0)));
    return 1;
}

int CmdFileLength(lvState *L)
{
    CheckArgs(L, 1, 1);
    PushNumber(L, double(GetVFileSize(CheckFileHandle(L, 1)->stream)));
    return 1;
}

int CmdFlushFile(lvState *L)
{
    CheckArgs(L, 1, 1);
    return FlushFileHandle(CheckFileHandle(L, 1));
}

int CmdSetIOMode(lvState *L)
{
    CheckArgs(L, 1, 1);
    long long mode = ReadInt32Arg(L, 1);
    // The test comes before both assignments, so a refused mode leaves the old one in force.
    if (mode != 0 && mode != 1) return ERR_WRONGUSAGE;
    // The mode is kept in two places, the library's state and the virtual file layer, and the two
    // must change together.
    GetDosFileState()->ioMode = int(mode);
    SetVFileIOMode(int(mode));
    return 0;
}

int CmdUseCarriageReturn(lvState *L)
{
    CheckArgs(L, 1, 1);
    // Numbers are compared with 0 and other values go by their truth, so 0 and False switch it off
    // while 1, 2 and True switch it on. What is stored is always 0 or 1.
    int on = GetValueType(L, 1) == LV_TNUMBER ? ValueToNumber(L, 1) != 0 : ValueToBoolean(L, 1);
    GetDosFileState()->carriageReturn = on;
    return 0;
}

int CmdSetFileEncoding(lvState *L)
{
    CheckArgs(L, 2, 2);
    lvFileHandle *h = CheckFileHandle(L, 1);
    // This changes the one handle; the default encoding that ReadEncodingArg falls back on stays
    // as it was.
    h->encoding = ReadInt32Arg(L, 2);
    return 0;
}

// Pushes the table of an examined object; path is the full path.
void PushAttributeTable(lvState *L, const lvFileInfo *info, const char *path)
{
    // PushEntryTable leaves the table on top of the stack, where the two fields are then added.
    PushEntryTable(L, info->isDirectory, info);
    SetFieldString(L, "path", path);
    SetFieldString(L, "name", FindFilePart(path));
}

int CmdFileAttributes(lvState *L)
{
    CheckArgs(L, 1, 1);
    lvFileHandle *h = CheckFileHandle(L, 1);
    lvFileInfo info = {};
    if (!ExamineVFile(h->stream, &info)) return ERR_STAT;
    // The path starts out empty because the result of the next call is not looked at: the field is
    // then a proper string even if nothing was written.
    char path[LV_PATH_SIZE] = "";
    GetVFileFullPath(h->stream, path, sizeof path);
    PushAttributeTable(L, &info, path);
    int flags = GetVFileStreamFlags(h->stream);
    // Bit 0 of the flags becomes streaming and bit 1 noseek, each as 0 or 1: flags of 2 give 0 and
    // 1, flags of 3 give 1 and 1.
    SetFieldNumber(L, "streaming", flags & 1);
    SetFieldNumber(L, "noseek", (flags >> 1) & 1);
    return 1;
}

int CmdFileToString(lvState *L)
{
    CheckArgs(L, 1, 2);
    // The temporary copy of the argument lives until the end of this statement, so its c_str()
    // stays valid during the call.
    std::string name = ResolveLinkedFileName(L, ReadStringArgCopy(L, 1).c_str(), 0, nullptr);
    CheckPathLength(L, name);
    // The comma operator makes the type check run before the option is read from the table.
    std::string adapter = GetStackTop(L) >= 2 ? (CheckTableArg(L, 2), ReadAdapterOption(L, 2)) : "";
    lvCommandTags tags;
    ReadTagsOption(L, 2, &tags);
    std::string data;
    if (int code = ReadWholeFile(name.c_str(), AdapterOrNull(adapter), tags.list, &data)) return code;
    PushSizedString(L, data.data(), data.size());
    // The second value counts bytes, not characters.
    PushNumber(L, double(data.size()));
    return 2;
}

int CmdStringToFile(lvState *L)
{
    CheckArgs(L, 2, 3);
    size_t n;
    // The contents are argument 1 and the file name argument 2; n carries the size, so zero bytes
    // are written too.
    const char *data = CheckStringArg(L, 1, &n);
    std::string name = ReadStringArgCopy(L, 2);
    CheckPathLength(L, name);
    std::string adapter = GetStackTop(L) >= 3 ? (CheckTableArg(L, 3), ReadAdapterOption(L, 3)) : "";
    lvCommandTags tags;
    ReadTagsOption(L, 3, &tags);
    return WriteWholeFile(name.c_str(), AdapterOrNull(adapter), tags.list, data, n);
}

// ---- FileLines ------------------------------------------------------------------------

struct lvLinesUserData {
    lvVFile *stream;  // the open file, or null once closed
};

// Closes the file of an iterator that was dropped before its last line. FileLinesStep closes it at
// the end of the file; both clear stream afterwards, so whichever comes second finds nothing left
// to close.
int FileHandleGc(lvState *L)
{
    auto *u = static_cast<lvLinesUserData *>(GetTypedUserData(L, 1, "FILE*"));
    if (u && u->stream) {
        CloseVFile(u->stream);
        u->stream = nullptr;
    }
    return 0;
}

static int FileLinesStep(lvState *L)
{
    auto *u = static_cast<lvLinesUserData *>(GetUserDataPointer(L, LvUpvalueIndex(1)));
    // Returning no values ends the script's loop, and a call made after the end gets the same
    // answer.
    if (!u || !u->stream) return 0;
    std::string line;
    if (!ReadLinePiece(u->stream, &line)) {
        // The file is closed as soon as the lines run out and does not wait for garbage
        // collection.
        CloseVFile(u->stream);
        u->stream = nullptr;
        return 0;
    }
    PushSizedString(L, line.data(), line.size());
    return 1;
}

int CmdFileLines(lvState *L)
{
    CheckArgs(L, 1, 1);
    std::string name = ReadStringArgCopy(L, 1);
    CheckPathLength(L, name);
    // The userdata is made before the file is opened, so an open file has an owner from the start.
    // stream is cleared before the metatable is attached because new userdata memory holds no
    // defined value, and FileHandleGc would take it for an open file.
    auto *u = static_cast<lvLinesUserData *>(PushNewUserData(L, sizeof(lvLinesUserData)));
    u->stream = nullptr;
    PushNamedMetatable(L, "FILE*");
    AssignMetatable(L, -2);
    u->stream = OpenVFile(name.c_str(), LV_VF_READ | LV_VF_ADAPTERS, nullptr, nullptr);
    if (!u->stream) {
        SetErrorStringArg(name.c_str());
        return ERR_READFILE;
    }
    // The closure takes the userdata off the stack as its upvalue 1, which keeps it alive as long
    // as the iterator.
    PushNativeClosure(L, FileLinesStep, 1);
    return 1;
}

// ---- Virtual files ---------------------------------------------------------------------

int CmdDefineVirtualFile(lvState *L)
{
    CheckArgs(L, 4, 4);
    std::string file = ResolveLinkedFileName(L, ReadStringArgCopy(L, 1).c_str(), 0, nullptr);
    uint32_t offset = ReadUnsigned32Arg(L, 2);
    uint32_t length = ReadUnsigned32Arg(L, 3);
    std::string name = ReadStringArgCopy(L, 4);
    // An empty range is refused, as is an empty name. The range is not compared with the file's
    // size here.
    if (length == 0 || file.empty() || name.empty()) return ERR_WRONGUSAGE;
    char out[LV_PATH_SIZE];
    // The virtual file is nothing but a name: file, offset and length are packed into the string
    // that the script gets back.
    if (!MakeChunkName(name.c_str(), out, sizeof out, nullptr, offset, length, 0, file.c_str())) return ERR_MEM;
    PushString(L, out);
    return 1;
}

int CmdDefineVirtualFileFromString(lvState *L)
{
    CheckArgs(L, 2, 3);
    size_t n;
    CheckStringArg(L, 1, &n);
    std::string name = ReadStringArgCopy(L, 2);
    bool writable = HasArg(L, 3) && ValueToBoolean(L, 3);
    if (name.empty()) return ERR_WRONGUSAGE;
    int dataRef = -1;
    // A read-only file goes on using the script's string, so a registry reference keeps that
    // string from being collected. A writable one passes -1: nothing here keeps its string alive
    // after the call.
    if (!writable) {
        // CreateReference takes the top value off the stack, so a copy is given up and argument 1
        // stays for the lines below.
        PushCopy(L, 1);
        dataRef = CreateReference(L, LV_REGISTRYINDEX);
    }
    char out[LV_PATH_SIZE];
    const char *data = ValueToString(L, 1);
    if (!AddMemoryFile(name.c_str(), writable, data, int64_t(n), dataRef, out, sizeof out)) {
        // Without this the string would stay in the registry for good, since no file was made that
        // could release it later.
        if (dataRef >= 0) ReleaseReference(L, LV_REGISTRYINDEX, dataRef);
        return ERR_MEM;
    }
    PushString(L, out);
    return 1;
}

int CmdUndefineVirtualStringFile(lvState *L)
{
    CheckArgs(L, 1, 1);
    std::string name = ReadStringArgCopy(L, 1);
    lvMemFile *node = nullptr;
    // The name must have the virtual form, parse, lead to a memory file and have an ownReference;
    // a plain file name or a name already undefined ends in the usage error.
    if (!IsChunkName(name.c_str()) ||
        !ParseChunkName(name.c_str(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, &node) ||
        !node || node->ownReference == 0)
        return ERR_WRONGUSAGE;
    // A memory block that maps the file's bytes holds it (FreeMem lets go).
    if (int code = CheckMemoryFileFree(node)) return code;
    // The reference taken when the file was defined is given back here; writable files hold -1 and
    // skip this. The node must not be touched after RemoveMemoryFile.
    if (node->dataReference >= 0) ReleaseReference(L, LV_REGISTRYINDEX, node->dataReference);
    node->dataReference = -1;
    RemoveMemoryFile(node);
    return 0;
}

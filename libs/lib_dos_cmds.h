// lib_dos_cmds.h - what the files of the "dos" command library share among themselves:
// the command functions of lib_dos_files.cpp and lib_dos_dirs.cpp, which lib_dos.cpp
// lists in the library's one table, the argument helpers every file uses, and the few
// pieces of the library's state they reach. Internal to the library.
//
// Depends on: the headers below. Script thread only.
#pragma once
#include <string>

#include "libs/dos_paths.h"
#include "libs/strings_engine.h"
#include "platform/lvplatform.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "runtime/objectuse.h"
#include "vm/cmdanswer.h"
#include "vm/lvvm.h"

// ---- Argument helpers (one copy in each file of the library) ------------------------------

// Argument counts without an applet-version condition; max 0 with min > 0: no upper bound.
static inline void CheckArgs(lvState *L, int min, int max) { CheckArgCount(L, min, max < 0 ? 0 : max, 0, 0); }

static inline void PushHandleOf(lvState *L, const lvObjectHeader *header) { PushObjectId(L, GetObjectIdOf(header)); }

static inline int DefaultEncoding() { return GetStringSettings()->defaultEncoding == 1 ? 1 : 0; }

static inline std::string ReadStringArgCopy(lvState *L, int i)
{
    size_t n;
    const char *s = CheckStringArg(L, i, &n);
    return std::string(s, n);
}

// A whole number (a position, a length, a count) of 64 bits; past that range it names no
// place in a file (1e300 once became the most negative number, a seek to 0): the command
// answers ERR_OUTOFRANGE.
static inline long long ReadIntArg(lvState *L, int i)
{
    double d = CheckFiniteArg(L, i);
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) AnswerCommandError(L, ERR_OUTOFRANGE);
    return (long long)d;
}

static inline long long ReadOptionalIntArg(lvState *L, int i, long long def)
{
    int t = GetValueType(L, i);
    return t == LV_TNONE || t == LV_TNIL ? def : ReadIntArg(L, i);
}

// An identifier, a mode, a size or a set of flags: an int, ERR_OUTOFRANGE past its range
// (2^32 + 1 is not file 1).
static inline int ReadInt32Arg(lvState *L, int i) { return CheckRangedIntArg(L, i); }

static inline int ReadOptionalInt32Arg(lvState *L, int i, int def)
{
    int t = GetValueType(L, i);
    return t == LV_TNONE || t == LV_TNIL ? def : CheckRangedIntArg(L, i);
}

// A set of flags (absent: none): 32 bits, signed or not, as every library reads them.
static inline int ReadOptionalFlagsArg(lvState *L, int i)
{
    int t = GetValueType(L, i);
    return t == LV_TNONE || t == LV_TNIL ? 0 : CheckWrappedIntArg(L, i);
}

// An unsigned 32-bit argument; a negative or larger value is the command's answer
// ERR_OUTOFRANGE, never wrapped round to another number.
static inline uint32_t ReadUnsigned32Arg(lvState *L, int i)
{
    double value = CheckFiniteArg(L, i);
    if (!(value > -1.0 && value < 4294967296.0)) AnswerCommandError(L, ERR_OUTOFRANGE);
    return uint32_t(NumberToInt64(value));
}

static inline bool HasArg(lvState *L, int i)
{
    int t = GetValueType(L, i);
    return t != LV_TNONE && t != LV_TNIL;
}

static inline const char *AdapterOrNull(const std::string &s) { return s.empty() ? nullptr : s.c_str(); }

// Fails with ERR_MEM when a path does not fit a path buffer (never cut).
static inline void CheckPathLength(lvState *L, const std::string &path)
{
    if (path.size() >= LV_PATH_SIZE) {
        SetErrorStringArg(path.substr(0, 64).c_str());
        RaiseError(L, ERR_MEM);
    }
}

// ---- Shared pieces (lib_dos.cpp unless named) ------------------------------------------------

// The user-data references of the machine L (its registry).
const lvRefOps *DosRefOps(lvState *L);
// Pushes {"type", "size" (files), "flags", "time", "lastaccesstime", "creationtime"}.
void PushEntryTable(lvState *L, int isDirectory, const lvFileInfo *info);
// Pushes the table of an examined object; path is the full path (lib_dos_files.cpp).
void PushAttributeTable(lvState *L, const lvFileInfo *info, const char *path);

// ---- File handles, whole files and virtual files (lib_dos_files.cpp) -------------------------
int CmdOpenFile(lvState *L);
int CmdCloseFile(lvState *L);
int CmdEof(lvState *L);
int CmdReadChr(lvState *L);
int CmdReadByte(lvState *L);
int CmdReadShort(lvState *L);
int CmdReadInt(lvState *L);
int CmdReadFloat(lvState *L);
int CmdReadString(lvState *L);
int CmdReadBytes(lvState *L);
int CmdReadLine(lvState *L);
int CmdWriteChr(lvState *L);
int CmdWriteByte(lvState *L);
int CmdWriteShort(lvState *L);
int CmdWriteInt(lvState *L);
int CmdWriteFloat(lvState *L);
int CmdWriteString(lvState *L);
int CmdWriteBytes(lvState *L);
int CmdWriteLine(lvState *L);
int CmdSeek(lvState *L);
int CmdFilePos(lvState *L);
int CmdFileLength(lvState *L);
int CmdFlushFile(lvState *L);
int CmdSetIOMode(lvState *L);
int CmdUseCarriageReturn(lvState *L);
int CmdSetFileEncoding(lvState *L);
int CmdFileAttributes(lvState *L);
int CmdFileToString(lvState *L);
int CmdStringToFile(lvState *L);
int CmdFileLines(lvState *L);
int CmdDefineVirtualFile(lvState *L);
int CmdDefineVirtualFileFromString(lvState *L);
int CmdUndefineVirtualStringFile(lvState *L);
// "__gc" of the "FILE*" userdata of FileLines.
int FileHandleGc(lvState *L);

// ---- Directory handles and directories (lib_dos_dirs.cpp) ------------------------------------
int CmdOpenDirectory(lvState *L);
int CmdCloseDirectory(lvState *L);
int CmdNextDirectoryEntry(lvState *L);
int CmdRewindDirectory(lvState *L);
int CmdGetDirectoryEntry(lvState *L);
int CmdCountDirectoryEntries(lvState *L);
int CmdReadDirectory(lvState *L);
int CmdDirectoryItems(lvState *L);
int CmdChangeDirectory(lvState *L);
int CmdGetCurrentDirectory(lvState *L);
int CmdMakeDirectory(lvState *L);
int CmdCreateDirectory(lvState *L);
// "__gc" of the "DIR*" userdata of DirectoryItems.
int DirHandleGc(lvState *L);

// lib_memory.cpp - the commands of the "memblock" library: raw memory blocks that
// scripts allocate, read and write as typed values in three byte orders, fill, copy,
// dump, exchange with files and tables, and hand out as pointers. Each command reads its
// arguments and calls one function of libs/memblock_engine.h.
// Dependencies: vm/lvvm.h, libs/memblock_engine.h, libs/math_engine.h (integer rules).
#include <string>
#include <vector>

#include "libs/lib_core2.h"
#include "libs/math_engine.h"
#include "libs/memblock_engine.h"
#include "runtime/errors.h"
#include "runtime/cmdsupport.h"
#include <cmath>
#include "vm/cmdanswer.h"
#include "runtime/libtable.h"

// ---- Helpers ----------------------------------------------------------------------------------

// An offset, a count or a size of 64 bits: past that range it is none (1e300 bytes are not
// the most negative number, which counted as nothing to do): ERR_OUTOFRANGE.
static int64_t Whole64(lvState *L, double d)
{
    // The upper bound is exclusive because 2^63 - 1 has no exact double: 9223372036854775807
    // arrives as 2^63 and is refused, while -2^63 is exact and passes. Writing the test negated
    // also refuses NaN, for which both comparisons are false.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) AnswerCommandError(L, ERR_OUTOFRANGE);
    return NumberToInt64(d);
}
// The value travels as a double, so whole numbers above 2^53 may arrive rounded: 9007199254740993
// comes in as 9007199254740992.
static int64_t Int64Arg(lvState *L, int index) { return Whole64(L, CheckFiniteArg(L, index)); }
// Guards numbers taken from option tables, which do not pass the argument checks. It runs before
// Whole64, so infinity and NaN answer ERR_WRONGUSAGE there and not ERR_OUTOFRANGE.
static double FiniteField(lvState *L, double d)
{
    if (!std::isfinite(d)) AnswerCommandError(L, ERR_WRONGUSAGE);
    return d;
}
// The default goes through the same range check as a given value; the commands here pass 0.
static int64_t OptionalInt64Arg(lvState *L, int index, double def)
{
    return Whole64(L, GetOptionalFiniteArg(L, index, def));
}

// A creating command's identifier: a number, or Nil for a block known by its handle.
static void ReadCreateId(lvState *L, int *number, bool *useHandle)
{
    int isNil = 0;
    *number = GetIntArgOrNil(L, 1, &isNil);
    *useHandle = isNil != 0;
}

// The handle is the result of a block made for Nil.
static int FinishCreate(lvState *L, bool useHandle, lvMemBlock *block)
{
    // A command's int carries two answers: an error code, or the count of values pushed. The
    // callers therefore come here only with code 0, and a block made under a number returns no
    // value because the script already knows its identifier.
    if (!useHandle) return 0;
    PushPointer(L, block->header.handle);
    return 1;
}

// ---- Creating and freeing -------------------------------------------------------------------------

static int CmdAllocMem(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    int number = 0;
    bool useHandle = false;
    ReadCreateId(L, &number, &useHandle);
    lvMemBlock *block = nullptr;
    // The size is converted before AllocMemBlock starts, so a size that is refused leaves no block
    // behind.
    int code = AllocMemBlock(number, useHandle, Int64Arg(L, 2), &block);
    return code ? code : FinishCreate(L, useHandle, block);
}

static int CmdAllocMemFromPointer(lvState *L)
{
    CheckArgCount(L, 3, 3, 0, 0);
    int number = 0;
    bool useHandle = false;
    ReadCreateId(L, &number, &useHandle);
    // Takes a pointer value, the kind that GetMemPointer and FinishCreate push, and not a number
    // holding an address.
    void *pointer = CheckUserDataArg(L, 2);
    lvMemBlock *block = nullptr;
    int code = AllocMemBlockFromPointer(number, useHandle, pointer, Int64Arg(L, 3), &block);
    return code ? code : FinishCreate(L, useHandle, block);
}

static int CmdAllocMemFromVirtualFile(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    int number = 0;
    bool useHandle = false;
    ReadCreateId(L, &number, &useHandle);
    const char *name = CheckStringArg(L, 2, nullptr);
    lvMemBlock *block = nullptr;
    int code = AllocMemBlockFromVirtualFile(number, useHandle, name, &block);
    return code ? code : FinishCreate(L, useHandle, block);
}

static int CmdFreeMem(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    // The engine's code is the command's answer as it stands: 0 means freed, with no values
    // returned.
    return FreeMemBlock(GetObjectIdArg(L, 1));
}

// ---- Typed values ---------------------------------------------------------------------------------

static int CmdPeek(lvState *L)
{
    CheckArgCount(L, 2, 4, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    int64_t offset = Int64Arg(L, 2);
    int type = OptionalRangedIntArg(L, 3, MEMTYPE_INTEGER);
    // Read in 64 bits because its meaning depends on the type: a string read gets it in full
    // width, a number read takes it as the byte order and narrows it below.
    int64_t fourth = OptionalInt64Arg(L, 4, 0);
    // Tested after all four arguments are read, so a wrong argument is reported ahead of a bad
    // offset.
    if (offset < 0) return ERR_MEMRANGE;
    if (type == MEMTYPE_STRING) {
        std::string text;
        int code = PeekMemBlockString(id, offset, fourth, &text);
        if (code) return code;
        // The size goes along because block bytes may contain zeros, at which a plain C string
        // would end.
        PushSizedString(L, text.data(), text.size());
        return 1;
    }
    // Of a number, the fourth is its byte order: a mode, never the low bits of a larger one.
    if (fourth < INT32_MIN || fourth > INT32_MAX) return ERR_OUTOFRANGE;
    // Numbers of all types come back through one double, so a single push serves them all.
    double value = 0;
    int code = PeekMemBlock(id, offset, type, static_cast<int>(fourth), &value);
    if (code) return code;
    PushNumber(L, value);
    return 1;
}

static int CmdPoke(lvState *L)
{
    CheckArgCount(L, 3, 5, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    int64_t offset = Int64Arg(L, 2);
    // The value sits third here, so type and order are one place further along than in Peek.
    int type = OptionalRangedIntArg(L, 4, MEMTYPE_INTEGER);
    // Also read when the type is a string: a bad order is then still checked, though the string
    // write does not use it.
    int order = OptionalRangedIntArg(L, 5, MEMORDER_BIGENDIAN);
    // The type decides how argument 3 is read, so it has to be known before the value is fetched.
    if (type == MEMTYPE_STRING) {
        size_t length = 0;
        const char *bytes = CheckStringArg(L, 3, &length);
        // Comes after the value is read, as in the number branch below, so a value of the wrong
        // kind is reported before a negative offset.
        if (offset < 0) return ERR_MEMRANGE;
        return PokeMemBlockString(id, offset, bytes, length);
    }
    double value = CheckNumberArg(L, 3);
    if (offset < 0) return ERR_MEMRANGE;
    return PokeMemBlock(id, offset, type, value, order);
}

// ---- Fills, copies, files -------------------------------------------------------------------------

static int CmdFillMem(lvState *L)
{
    CheckArgCount(L, 3, 5, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    double value = CheckNumberArg(L, 2);
    int64_t count = Int64Arg(L, 3);
    int64_t offset = OptionalInt64Arg(L, 4, 0);
    // The default is a byte here, while Peek and Poke default to an integer; a script that fills
    // with larger values has to name the type.
    int type = OptionalRangedIntArg(L, 5, MEMTYPE_BYTE);
    return FillMemBlock(id, value, count, offset, type);
}

static int CmdCopyMem(lvState *L)
{
    CheckArgCount(L, 3, 5, 0, 0);
    lvObjectId source = GetObjectIdArg(L, 1);
    lvObjectId destination = GetObjectIdArg(L, 2);
    int64_t count = Int64Arg(L, 3);
    // Both offsets are converted before CopyMemBlock is entered, so a refused one leaves the
    // destination untouched. C++ does not fix which of the two is converted first.
    return CopyMemBlock(source, destination, count, OptionalInt64Arg(L, 4, 0), OptionalInt64Arg(L, 5, 0));
}

// Stands in while no lookup is installed: the file commands then answer ERR_FINDFILE with the
// file's number instead of calling through null.
static int NoFileLookup(lvObjectId id, lvMemFileRef *)
{
    SetErrorNumberArg(id.number);
    return ERR_FINDFILE;
}

// Holds a callable function at all times: it starts at NoFileLookup and the setter turns null back
// into it, which is why FindTransferFile calls it without a test.
static lvMemFileLookup gMemFileLookup = NoFileLookup;

void SetMemFileLookup(lvMemFileLookup lookup) { gMemFileLookup = lookup ? lookup : NoFileLookup; }

// Fits the hook to the engine's callback form. The user pointer is the address of the file
// identifier in FileTransferCommand's frame, so it is valid only while that Transfer call runs.
static int FindTransferFile(void *user, lvMemFileRef *file)
{
    return gMemFileLookup(*static_cast<lvObjectId *>(user), file);
}

// One body serves ReadMem and WriteMem. The engine function is a template argument, so each
// instance is a plain function that fits the command table; the file comes first and the block
// second in both directions.
template <int (*Transfer)(lvFindMemFileFunction, void *, lvObjectId, int64_t, int64_t)>
static int FileTransferCommand(lvState *L)
{
    CheckArgCount(L, 3, 4, 0, 0);
    lvObjectId file = GetObjectIdArg(L, 1);
    lvObjectId block = GetObjectIdArg(L, 2);
    int64_t count = Int64Arg(L, 3);
    int64_t offset = OptionalInt64Arg(L, 4, 0);
    // A negative offset is refused here only if there is something to move: count 10 with offset
    // -5 answers ERR_WRONGUSAGE, while count 0 with offset -5 goes on to the engine.
    if (count > 0 && offset < 0) return ERR_WRONGUSAGE;
    // The file is not looked up yet: the engine gets the lookup as a callback and runs it itself.
    return Transfer(FindTransferFile, &file, block, count, offset);
}

// ---- Dumps, tables, pointers, strings -----------------------------------------------------------------

static int CmdDumpMem(lvState *L)
{
    CheckArgCount(L, 1, 3, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    std::string text;
    // The whole dump is collected in text first, so a failure prints nothing.
    int code = DumpMemBlock(id, OptionalInt64Arg(L, 2, 0), OptionalInt64Arg(L, 3, 0), &text);
    if (code) return code;
    GetVMHost()->PrintOutput(text.c_str());
    return 0;
}

// Reads the option fields of MemToTable and TableToMem from the table at index.
static void ReadMemTableOptions(lvState *L, int index, lvMemTableOptions *options)
{
    *options = {0, 0, 0, 0};
    // The stack height is tested first because a call without the table has no value at this
    // index. A missing or Nil argument keeps the zeros set above; anything else has to be a table.
    if (GetStackTop(L) < index || GetValueType(L, index) == LV_TNIL) return;
    CheckTableArg(L, index);
    double number = 0;
    // The number variable is shared by both fields, so it is used only where the field was found;
    // an absent field leaves its option at 0.
    if (GetFieldNumber(L, index, "items", &number)) options->items = Whole64(L, FiniteField(L, number));
    if (GetFieldNumber(L, index, "offset", &number)) options->offset = Whole64(L, FiniteField(L, number));
    GetFieldBool(L, index, "endianswitch", &options->endianSwitch);
    GetFieldBool(L, index, "signed", &options->isSigned);
}

static int CmdMemToTable(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    int type = CheckRangedIntArg(L, 2);
    lvMemTableOptions options;
    ReadMemTableOptions(L, 3, &options);
    // The values are gathered here before any table is created, so an error leaves no half-filled
    // table on the stack.
    std::vector<double> values;
    int code = MemBlockToValues(id, type, &options, &values);
    if (code) return code;
    // A node for index 0, which keeps the array part for the others (as StrToArray's).
    PushNewSizedTable(L, values.size() < (1u << 24) ? static_cast<int>(values.size()) : 0, 1);
    // Table indices start at 0, matching what NextTableValue is asked for on the way back: five
    // values fill 0 to 4.
    for (size_t i = 0; i < values.size(); i++) {
        PushNumber(L, values[i]);
        // The table lies just under the pushed value, hence -2. Storing takes the value off again,
        // so the table is on top when the loop ends and becomes the result.
        SetTableItemRaw(L, -2, static_cast<int>(i));
    }
    return 1;
}

// Hands the engine one table value per call. It reads stack slot 1, so it works only under
// CmdTableToMem, whose first argument is the table; a Nil item answers 0, meaning no value there.
static int NextTableValue(void *user, int64_t index, double *value)
{
    lvState *L = static_cast<lvState *>(user);
    // The cast below would cut a larger index down to a different, existing one.
    if (index > INT32_MAX) return 0;
    GetTableItemRaw(L, 1, static_cast<int>(index));
    bool present = GetValueType(L, -1) != LV_TNIL;
    *value = present ? ValueToNumber(L, -1) : 0;
    // Drops the item whether it was present or not, so the stack does not grow over a long
    // transfer.
    SetStackTop(L, -2);
    return present;
}

static int CmdTableToMem(lvState *L)
{
    CheckArgCount(L, 3, 4, 0, 0);
    CheckTableArg(L, 1);
    lvObjectId id = GetObjectIdArg(L, 2);
    int type = CheckRangedIntArg(L, 3);
    lvMemTableOptions options;
    ReadMemTableOptions(L, 4, &options);
    // Values are pulled from the table one by one as the engine asks, with no vector between as in
    // CmdMemToTable.
    return ValuesToMemBlock(NextTableValue, L, id, type, &options);
}

static int CmdGetMemPointer(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    void *pointer = nullptr;
    int code = GetMemBlockPointer(GetObjectIdArg(L, 1), OptionalInt64Arg(L, 2, 0), &pointer);
    if (code) return code;
    PushPointer(L, pointer);
    return 1;
}

static int CmdGetMemString(lvState *L)
{
    CheckArgCount(L, 1, 3, 0, 0);
    std::string text;
    // Unlike Peek with a string type, no offset test is made here; offset and count go to the
    // engine as given.
    int code = GetMemBlockString(GetObjectIdArg(L, 1), OptionalInt64Arg(L, 2, 0), OptionalInt64Arg(L, 3, 0), &text);
    if (code) return code;
    PushSizedString(L, text.data(), text.size());
    return 1;
}

// ---- Library ------------------------------------------------------------------------------------------

static const lvCommandEntry MemBlockCommands[] = {
    {"AllocMem", CmdAllocMem},
    {"FreeMem", CmdFreeMem},
    {"Peek", CmdPeek},
    {"Poke", CmdPoke},
    {"FillMem", CmdFillMem},
    {"CopyMem", CmdCopyMem},
    {"ReadMem", FileTransferCommand<ReadMemBlockFromFile>},
    {"WriteMem", FileTransferCommand<WriteMemBlockToFile>},
    {"DumpMem", CmdDumpMem},
    {"MemToTable", CmdMemToTable},
    {"TableToMem", CmdTableToMem},
    {"GetMemPointer", CmdGetMemPointer},
    {"GetMemString", CmdGetMemString},
    {"AllocMemFromPointer", CmdAllocMemFromPointer},
    {"AllocMemFromVirtualFile", CmdAllocMemFromVirtualFile},
    {nullptr, nullptr},
};

// The table is static and closed by a null pair, so the pointer stays valid and a reader finds the
// end without a count.
const lvCommandEntry *GetMemBlockCommands(void) { return MemBlockCommands; }

// Gives scripts the byte orders that Peek and Poke take, under the same values the engine uses.
static const lvConstantEntry MemBlockConstants[] = {
    {"MEMORY", nullptr, LV_OBJECT_MEMBLOCK},
    {"BIGENDIAN", nullptr, MEMORDER_BIGENDIAN},
    {"NATIVEENDIAN", nullptr, MEMORDER_NATIVEENDIAN},
    {"LITTLEENDIAN", nullptr, MEMORDER_LITTLEENDIAN},
    {"ATTRSIZE", nullptr, MEMBLOCK_ATTRSIZE},
    {nullptr, nullptr, 0},
};

const lvConstantEntry *GetMemBlockConstants(void) { return MemBlockConstants; }

// GetAttribute of a block: its size.
static int MemBlockAttribute(lvState *L, int attribute, lvObjectId id)
{
    double value = 0;
    int code = GetMemBlockAttribute(id, attribute, &value);
    if (code) return code;
    PushNumber(L, value);
    return 1;
}

int OpenMemBlockLibrary(lvState *L)
{
    // The type comes first: if that fails, no command is registered that could create a block.
    int code = RegisterMemBlockType(MemBlockAttribute);
    if (code) return code;
    // SetObjectData's references on a block go with the block.
    lvRefOps refs = MakeRegistryRefOps(L);
    SetMemBlockRefOps(&refs);
    // Set before the commands are registered, so the step is in place even if the registration
    // below answers an error.
    SetLibraryCloseStep("memblocks", CloseMemBlockLibrary);
    return RegisterCommandTable(L, MemBlockCommands, "memblock");
}

// The engine holds the blocks for the whole program, so neither the state nor the number is needed
// to free them.
void CloseMemBlockLibrary(lvState *, int) { FreeAllMemBlocks(); }

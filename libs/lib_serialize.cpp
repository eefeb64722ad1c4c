// lib_serialize.cpp - the serialize library: tables and functions to and from open
// files and strings, the serialize mode and options, Base64 strings.
//
// Depends on: libs/serialize_engine.h (formats and serializers), libs/lib_core4.h
// (open files come from the dos library through its hook). Commands check their
// arguments first and answer error codes; a failed read leaves no table behind.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "libs/json_engine.h"
#include "libs/lib_core4.h"
#include "runtime/cmdsupport.h"
#include "libs/serialize_engine.h"
#include "runtime/encoding.h"
#include "base/lverrors.h"

// ============================================================================
// Hooks and argument helpers
// ============================================================================

static int NoFile(lvState *, int, lvVFile **, int *, int *, int *) { return ERR_FINDFILE; }
// The second default: with no hook installed, text output is written without carriage returns.
static int NoCarriageReturn(void) { return 0; }

// The file commands call these pointers without a null test, so both must point at a function from
// the start; until a real lookup is installed they answer ERR_FINDFILE.
static lvSerializeFileHooks gFileHooks = {NoFile, NoCarriageReturn};

// Each hook falls back on its own, so a caller may give one and leave the other null, or pass null
// to restore both defaults. The pointers are copied out, so the caller's struct need not outlive
// the call.
void SetSerializeFileHooks(const lvSerializeFileHooks *hooks)
{
    gFileHooks.FindFile = hooks && hooks->FindFile ? hooks->FindFile : NoFile;
    gFileHooks.UseCarriageReturn = hooks && hooks->UseCarriageReturn ? hooks->UseCarriageReturn : NoCarriageReturn;
}

// The options of a table argument; the serializer name is kept in name.
struct lvSerializeCall {
    lvSerializeOptions options;  // what goes to the serializer
    std::string name;            // the serializer name read from "adapter"
    int textmode;                // WriteTable: Base64 text form
    int noLineBreak;             // WriteTable: one long line
    lvUserTag *tags = nullptr;   // the "usertags" option, handed to the serializer
    // Frees the tags on whichever return a command takes. options.userTags points at the same tags
    // without owning them, and a copied lvSerializeCall would free them twice.
    ~lvSerializeCall() { FreeUserTags(tags, 0); }
};

static void InitCall(lvSerializeCall *c)
{
    InitSerializeOptions(&c->options);
    char list[256];
    // Without a configured default the name stays empty, which SerializeTable and DeserializeTable
    // replace with "default".
    c->name = CopyDefaultAdapter(list, sizeof list, 2) ? list : "";
    c->textmode = 0;
    c->noLineBreak = 0;
}

// Fills c from the table at index, on top of what InitCall set, and stops at the first field that
// answers an error. fileOptions is true only for WriteTable, the one command with a text form and
// line breaks.
static int ReadOptions(lvState *L, int index, lvSerializeCall *c, bool fileOptions)
{
    int rc;
    if (fileOptions) {
        if ((rc = ReadFieldInt(L, index, "textmode", &c->textmode))) return rc;
        if ((rc = ReadFieldInt(L, index, "nolinebreak", &c->noLineBreak))) return rc;
    }
    int modeGiven = 0;
    if ((rc = ReadFieldInt(L, index, "mode", &c->options.mode, &modeGiven))) return rc;
    // Kept apart from the value, so that a mode given explicitly can be told from the preset one
    // even when both are equal.
    if (modeGiven) c->options.modeSet = 1;
    if ((rc = ReadFieldInt(L, index, "srcencoding", &c->options.srcEncoding))) return rc;
    if ((rc = ReadFieldInt(L, index, "dstencoding", &c->options.dstEncoding))) return rc;
    // Needs both encodings, so it follows the two reads. An encoding still negative here is filled
    // in later from the file by ReadTable and WriteTable.
    if ((rc = CheckSerializeEncodings(&c->options))) return rc;
    if ((rc = ReadUserTags(L, index, "usertags", nullptr, &c->tags))) return rc;
    // The serializer only borrows the tags; c.tags stays the owner and is released by the
    // destructor.
    c->options.userTags = c->tags;
    int type = PushFieldValue(L, index, "options");
    if (type != LV_TNIL) {
        if (type != LV_TTABLE) return ERR_TABEXPECTED;
        // The subtable was just pushed, so the stack top is its absolute index, which stays right
        // if the read pushes values of its own.
        if ((rc = ReadFieldInt(L, GetStackTop(L), "nolowercase", &c->options.noLowerCase))) return rc;
        // Reduces any nonzero number to 1, so 7 and 1 mean the same to the serializer.
        c->options.noLowerCase = c->options.noLowerCase ? 1 : 0;
    }
    // Takes off the pushed "options" value, which is there even when the field was Nil.
    SetStackTop(L, -2);
    char adapter[256];
    // Only an answer of 1 replaces the name; otherwise the default adapter from InitCall stays.
    if (ReadFieldString(L, index, "adapter", adapter, sizeof adapter, nullptr) == 1) c->name = adapter;
    return 0;
}

// ============================================================================
// Tables
// ============================================================================

// The end of a table or function written into an open file (rc: the writer's answer). A
// write that failed (a full disk, a size limit) is the failure, whatever the serializer
// made of it; after any failure the cut image left at the end of the file is taken back,
// so that the file holds what it did before.
static int EndWholeWrite(lvVFile *file, const lvVFileMark *mark, int rc)
{
    // Buffered bytes may meet a full disk only when they are flushed, so the flush comes before rc
    // is judged, and its failure overrides a success reported by the writer.
    if (!FlushVFile(file)) rc = ERR_WRITE;
    if (rc) RollBackVFile(file, mark);
    return rc;
}

static int CmdWriteTable(lvState *L)
{
    CheckArgCount(L, 2, 4, 0, 0);
    int rc = 0;
    CheckTableArg(L, 2);
    lvSerializeCall c;
    InitCall(&c);
    // Argument 3 is either an options table or the textmode number. With a table, argument 4 is
    // not read, since "nolinebreak" comes from the table.
    if (GetValueType(L, 3) == LV_TTABLE) {
        if ((rc = ReadOptions(L, 3, &c, true))) return rc;
    } else {
        c.textmode = GetOptionalIntArg(L, 3, 0);
        c.noLineBreak = GetOptionalIntArg(L, 4, 0);
    }
    // The text form exists only for the inbuilt image: the adapter branch below has no way to pass
    // it on. Refused before the file is looked up.
    if (c.textmode && !IsInbuiltSerializer(c.name.c_str())) return ERR_WRONGUSAGE;
    lvVFile *file;
    int readable, writable, encoding;
    if ((rc = gFileHooks.FindFile(L, 1, &file, &readable, &writable, &encoding))) return rc;
    if (!writable) return ERR_READONLY;
    // A negative encoding means the script chose none, so the file's own is used.
    if (c.options.dstEncoding < 0) c.options.dstEncoding = encoding;
    lvVFileMark mark;
    // Has to precede the first written byte, as it is the point EndWholeWrite returns to. If no
    // mark can be taken, nothing is written.
    if (!MarkVFile(file, &mark)) return ERR_WRITE;
    if (!IsInbuiltSerializer(c.name.c_str())) {
        // Points into c.name, so it is set once the name is final; a later change to c.name could
        // leave it dangling.
        c.options.name = c.name.c_str();
        rc = SerializeWithAdapter(L, 2, &c.options, file, nullptr);
    } else {
        rc = WriteTableImage(L, 2, file, c.textmode, c.noLineBreak, gFileHooks.UseCarriageReturn());
    }
    return EndWholeWrite(file, &mark, rc);
}

static int CmdReadTable(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    int rc = 0;
    lvSerializeCall c;
    InitCall(&c);
    // A second argument that is not a table is passed over, and the defaults of InitCall apply.
    if (GetValueType(L, 2) == LV_TTABLE && (rc = ReadOptions(L, 2, &c, false))) return rc;
    lvVFile *file;
    int readable, writable, encoding;
    if ((rc = gFileHooks.FindFile(L, 1, &file, &readable, &writable, &encoding))) return rc;
    if (!readable) return ERR_WRITEONLY;
    if (c.options.srcEncoding < 0) c.options.srcEncoding = encoding;
    if (!IsInbuiltSerializer(c.name.c_str())) {
        c.options.name = c.name.c_str();
        rc = DeserializeWithAdapter(L, &c.options, file, nullptr, 0);
    } else {
        rc = ReadTableImage(L, file);
    }
    // The reader leaves the table on the stack, so success returns one value.
    return rc ? rc : 1;
}

// The second argument of SerializeTable and DeserializeTable: a name or options.
static int ReadNameOrOptions(lvState *L, lvSerializeCall *c)
{
    if (GetValueType(L, 2) == LV_TTABLE) return ReadOptions(L, 2, c, false);
    // A missing or Nil argument keeps the default name; any other value has to pass as a string.
    if (GetValueType(L, 2) > LV_TNIL) {
        size_t n;
        const char *s = CheckStringArg(L, 2, &n);
        // Cuts the name at 255 bytes, the most the 256-byte adapter buffer in ReadOptions can hold
        // with its terminator; a name of 300 bytes loses its last 45.
        c->name.assign(s, std::min<size_t>(n, 255));
    }
    return 0;
}

static int CmdSerializeTable(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    int rc = 0;
    CheckTableArg(L, 1);
    lvSerializeCall c;
    InitCall(&c);
    if ((rc = ReadNameOrOptions(L, &c))) return rc;
    // The inbuilt image is used only when asked for by name, in any letter case; an empty name
    // goes to the "default" adapter.
    if (c.name.empty() || StrCmpNoCase(c.name.c_str(), "inbuilt") != 0) {
        c.options.name = c.name.empty() ? "default" : c.name.c_str();
        // Starts zeroed, because b.data is handed to FreeMemory below even if the serializer
        // failed before storing anything.
        lvSerialBuffer b{};
        rc = SerializeWithAdapter(L, 1, &c.options, nullptr, &b);
        // The push has to come before the buffer is released, and the release runs on success and
        // failure alike.
        if (!rc) PushSizedString(L, reinterpret_cast<const char *>(b.data), b.length);
        FreeMemory(b.data);
        return rc ? rc : 1;
    }
    rc = PushTableImageString(L, 1);
    return rc ? rc : 1;
}

static int CmdDeserializeTable(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    int rc = 0;
    size_t n;
    const char *text = CheckStringArg(L, 1, &n);
    lvSerializeCall c;
    InitCall(&c);
    if ((rc = ReadNameOrOptions(L, &c))) return rc;
    if (c.name.empty() || StrCmpNoCase(c.name.c_str(), "inbuilt") != 0) {
        c.options.name = c.name.empty() ? "default" : c.name.c_str();
        // Wraps the script's own string without copying it. The bytes belong to the string, so
        // unlike the buffer in CmdSerializeTable this one is not freed.
        lvSerialBuffer b{reinterpret_cast<uint8_t *>(const_cast<char *>(text)), 0, n, n};
        rc = DeserializeWithAdapter(L, &c.options, nullptr, &b, 0);
    } else {
        rc = ReadTableImageMemory(L, text, n);
    }
    return rc ? rc : 1;
}

// ============================================================================
// Settings and Base64
// ============================================================================

static int CmdSetSerializeMode(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    // The settings are shared by the whole library, so the mode lasts beyond this call; modeSet
    // records that a script chose it.
    GetSerializeSettings()->mode = CheckRangedIntArg(L, 1);
    GetSerializeSettings()->modeSet = 1;
    return 0;
}

static int CmdGetSerializeMode(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    PushNumber(L, GetSerializeSettings()->mode);
    return 1;
}

static int CmdSetSerializeOptions(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int rc = 0;
    CheckTableArg(L, 1);
    // Starts from the current setting, so a table without "nolowercase" leaves it as it was.
    int v = GetSerializeSettings()->noLowerCase;
    if ((rc = ReadFieldInt(L, 1, "nolowercase", &v))) return rc;
    GetSerializeSettings()->noLowerCase = v ? 1 : 0;
    return 0;
}

static int CmdBase64Str(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    size_t n;
    const char *s = CheckStringArg(L, 1, &n);
    if (GetOptionalNumberArg(L, 2, 0) != 0) {
        // Four characters decode to three bytes; the extra 3 cover the rounding down and an
        // incomplete last group. For n = 10 that is 7 + 3 = 10 bytes, and for empty text still 3,
        // so data() points at real storage.
        std::vector<uint8_t> out(n * 3 / 4 + 3);
        size_t length;
        // Text that is not Base64 gives the bytes of its complete groups before the fault.
        DecodeBase64(s, n, out.data(), &length);
        // Pushes the decoded length and not the vector's size, which includes the spare bytes.
        PushSizedString(L, reinterpret_cast<const char *>(out.data()), length);
    } else {
        std::string out;
        AppendBase64(out, s, n);
        PushSizedString(L, out.data(), out.size());
    }
    return 1;
}

// ============================================================================
// Functions
// ============================================================================

static int CmdWriteFunction(lvState *L)
{
    CheckArgCount(L, 2, 4, 0, 0);
    int rc = 0;
    lvVFile *file;
    int readable, writable, encoding;
    if ((rc = gFileHooks.FindFile(L, 1, &file, &readable, &writable, &encoding))) return rc;
    if (!writable) return ERR_READONLY;
    // Checked after the file, so a missing or read-only file is reported before a wrong second
    // argument.
    if (GetValueType(L, 2) != LV_TFUNCTION) return ERR_FUNCEXPECTED;
    int textmode = int(GetOptionalNumberArg(L, 3, 0));
    int noLineBreak = int(GetOptionalNumberArg(L, 4, 0));
    lvVFileMark mark;
    if (!MarkVFile(file, &mark)) return ERR_WRITE;
    // The image is written while the arguments are evaluated, so it is complete, or has failed,
    // before EndWholeWrite flushes and decides on the rollback.
    return EndWholeWrite(file, &mark, WriteFunctionImage(L, 2, file, textmode, noLineBreak, gFileHooks.UseCarriageReturn()));
}

static int CmdReadFunction(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int rc = 0;
    lvVFile *file;
    int readable, writable, encoding;
    if ((rc = gFileHooks.FindFile(L, 1, &file, &readable, &writable, &encoding))) return rc;
    if (!readable) return ERR_WRITEONLY;
    // Takes no options and no adapter: functions are read and written as images only.
    rc = ReadFunctionImage(L, file);
    return rc ? rc : 1;
}

// ============================================================================
// Library
// ============================================================================

static const lvCommandEntry SerializeCommands[] = {
    {"Base64Str", CmdBase64Str},
    {"DeserializeTable", CmdDeserializeTable},
    {"GetSerializeMode", CmdGetSerializeMode},
    {"ReadFunction", CmdReadFunction},
    {"ReadTable", CmdReadTable},
    {"SerializeTable", CmdSerializeTable},
    {"SetSerializeMode", CmdSetSerializeMode},
    {"SetSerializeOptions", CmdSetSerializeOptions},
    {"WriteFunction", CmdWriteFunction},
    {"WriteTable", CmdWriteTable},
    {nullptr, nullptr},
};

// The values for SetSerializeMode and for the "mode" field of an options table.
static const lvConstantEntry SerializeConstants[] = {
    {"SERIALIZEMODE_LUMIVARRA", nullptr, SERIALIZEMODE_LUMIVARRA},
    {"SERIALIZEMODE_NAMED", nullptr, SERIALIZEMODE_NAMED},
    {"SERIALIZEMODE_LIST", nullptr, SERIALIZEMODE_LIST},
    {nullptr, nullptr, 0},
};

int OpenSerializeLibrary(lvState *L)
{
    // The settings are global, so they are reset on opening; otherwise a mode chosen earlier would
    // carry over.
    ResetSerializeSettings();
    return RegisterCommandTable(L, SerializeCommands, "serialize");
}

const lvConstantEntry *GetSerializeConstants(void) { return SerializeConstants; }

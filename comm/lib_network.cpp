// lib_network.cpp - the network library's commands over the network engine.
//
// Each command checks its argument count first, reads its arguments, calls one engine
// function and pushes what it answers. The engine's hooks are filled here: the
// runtime's event poll and quit flag for its waits, the protected calls of receive and
// progress callbacks, and the cancelling of queued event callbacks.
// Depends on: comm/network.h, runtime/cmdsupport.h, runtime/startup.h, ui/events.h.
// Limits: script thread only. "https://", "ftps://" and a plug-in's own schemes go
// through the adapter plug-in the "adapter" option names (comm/transfer.cpp); without
// one they answer ERR_UNKPROTOCOL.
#include "comm/lib_network.h"
#include "comm/network.h"
#include "comm/transfer.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "runtime/libs_core.h"
#include "base/lverrors.h"
#include "runtime/startup.h"
#include "runtime/vfile.h"
#include "ui/events.h"
#include "vm/lvvm.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// ---- State and hooks -----------------------------------------------------------------

// Releases the objects' user data; valid until the shut-down step freed the objects.
static lvRefOps networkRefOps;

// The hooks that use their context cast it back to the lvState which OpenNetworkCommands stores as
// the first field of lvNetworkHooks.
static int HookPollEvents(void *context)
{
    return GetStartupHooks()->PollRuntimeEvents(static_cast<lvState *>(context), 2);
}

static int HookQuitRequested(void *)
{
    return EventRuntime()->QuitRequested();
}

static void HookCancelCallbacks(void *context, int kind, const void *node)
{
    CancelQueuedCallbacks(static_cast<lvState *>(context), kind, node);
}

// A script callback with one table argument, called protected with one result.
struct lvScriptCall {
    lvState *state;      // the machine the command runs on
    int function;        // stack index of the function, or 0 when functionRef is used
    int functionRef;     // registry reference, -1 none
    int userData;        // stack index of the user data, 0 none
    // 0 is a valid-looking reference here, so a zeroed structure is not enough for "none": whoever
    // fills one without registry user data must store -1.
    int userDataRef;     // registry reference of the user data, -1 none
    // The table's fields.
    double action, size, total, count;
    // Borrowed for the time of one call, and read only in the form that is not progress.
    const uint8_t *data;
    size_t dataLength;
    int progress;        // progress form {action, count, total}; else {action, size, total, data}
};

// Expects the table on top of the stack. With name and value pushed above it the table is at -3,
// and afterwards it is on top again, so calls can follow one another.
static void SetNumber(lvState *L, const char *name, double value)
{
    PushString(L, name);
    PushNumber(L, value);
    SetTableValueRaw(L, -3);
}

// Runs protected: pushes the function and its table.
static void BuildScriptCall(lvState *L, void *data)
{
    lvScriptCall *call = static_cast<lvScriptCall *>(data);
    // Stack indexes start at 1, so 0 can mean that the function comes from the registry. Function
    // first and table second is the order the call with one argument needs.
    if (call->function) PushCopy(L, call->function);
    else GetTableItemRaw(L, LV_REGISTRYINDEX, call->functionRef);
    PushNewTable(L);
    SetNumber(L, "action", call->action);
    if (call->progress) {
        SetNumber(L, "count", call->count);
        SetNumber(L, "total", call->total);
    } else {
        SetNumber(L, "size", call->size);
        SetNumber(L, "total", call->total);
        PushString(L, "data");
        PushSizedString(L, (const char *)call->data, call->dataLength);
        SetTableValueRaw(L, -3);
    }
    // Without user data the table has no "userdata" field at all.
    if (call->userData || call->userDataRef != -1) {
        PushString(L, "userdata");
        if (call->userData) PushCopy(L, call->userData);
        else GetTableItemRaw(L, LV_REGISTRYINDEX, call->userDataRef);
        SetTableValueRaw(L, -3);
    }
}

// 0, the callback's error, or ERR_USERABORT for a result of 1 or a quit request.
static int RunScriptCall(lvState *L, lvScriptCall *call)
{
    // Everything above this mark is dropped at the end, be it the function and table, the result
    // or an error value, so the command's own arguments and pushed values keep their places.
    int mark = GetStackTop(L);
    int result = RunProtected(L, BuildScriptCall, call);
    if (result == 0) {
        // Raised only around the script's own code. ProtectedCall hands an error back as its
        // result, so the line that lowers the flag is reached after a failing callback too.
        SetRuntimeFlags(L, LV_FLAG_CALLBACK_DEPTH, 1, 0);
        result = ProtectedCall(L, 1, 1, 0);
        SetRuntimeFlags(L, LV_FLAG_CALLBACK_DEPTH, 0, 0);
        // Only the number 1 aborts. Nil, true or another number lets the transfer go on.
        if (result == 0 && GetValueType(L, -1) == LV_TNUMBER && ValueToNumber(L, -1) == 1) result = ERR_USERABORT;
    }
    SetStackTop(L, mark);
    // A quit request turns a successful callback into an abort but does not replace an error the
    // callback raised.
    if (result == 0 && EventRuntime()->QuitRequested()) result = ERR_USERABORT;
    return result;
}

static int HookCallProgress(void *context, lvConnection *c)
{
    // The zeroed function index makes BuildScriptCall take the function from the registry through
    // the connection's reference.
    lvScriptCall call = {};
    call.functionRef = c->callback;
    call.userDataRef = c->userdata;
    call.action = c->action;
    call.count = (double)c->count;
    call.total = (double)c->total;
    call.progress = 1;
    // Noted before the script runs, so they are set even if the callback fails. Nothing touches
    // the connection after the script had control, and new code should keep to that, as a callback
    // can run any command.
    c->lastAction = c->action;
    c->lastCount = c->count;
    c->lastTotal = c->total;
    return RunScriptCall(static_cast<lvState *>(context), &call);
}

// ---- Arguments -------------------------------------------------------------------------

// An identifier, a mode, a size or a count: past the int range the command answers
// ERR_OUTOFRANGE (never the clamped or wrapped number).
static int IntArg(lvState *L, int index)
{
    return CheckRangedIntArg(L, index);
}

static int OptionalIntArg(lvState *L, int index, int fallback)
{
    // A missing argument and Nil both give the fallback, so a script can pass Nil for one option
    // and still give a later one.
    if (GetStackTop(L) < index || GetValueType(L, index) == LV_TNIL) return fallback;
    return IntArg(L, index);
}

static const char *OptionalStringArg(lvState *L, int index, const char *fallback)
{
    if (GetStackTop(L) < index || GetValueType(L, index) == LV_TNIL) return fallback;
    return CheckStringArg(L, index, nullptr);
}

// Frees user tags when the command leaves.
struct lvTagsGuard {
    lvUserTag *list = nullptr;
    ~lvTagsGuard() { FreeUserTags(list, 0); }
};

// Hands the engine's string buffer back when the command leaves.
struct lvDestinationGuard {
    // Points to a variable of the command, which must be declared before the guard so that it
    // still exists when the destructor runs.
    lvReceiveDestination *destination;
    ~lvDestinationGuard() { ReleaseReceiveBuffer(destination); }
};

// ---- Connections -------------------------------------------------------------------------

// OpenConnection(id or Nil, host, port[, {protocol, ssl, adapter, usertags}]) -> handle for Nil
static int CmdOpenConnection(lvState *L)
{
    CheckArgCount(L, 3, 4, 0, 0);
    int isNil = 0;
    int number = GetIntArgOrNil(L, 1, &isNil);
    const char *host = CheckStringArg(L, 2, nullptr);
    int port = IntArg(L, 3);
    // The options only point to the adapter buffer and the tag list of this function, so they are
    // good no longer than this command. Fields missing from the table keep the defaults given
    // here.
    lvConnectOptions options = {nullptr, GetNetworkLibrary()->defaultProtocol, 0, nullptr, nullptr};
    char adapter[256] = "";
    lvTagsGuard tags;
    if (GetStackTop(L) >= 4 && GetValueType(L, 4) != LV_TNIL) {
        if (GetValueType(L, 4) != LV_TTABLE) {
            SetErrorNumberArg(4);
            return ERR_TABEXPECTED;
        }
        GetFieldInt(L, 4, "protocol", &options.protocol);
        GetFieldInt(L, 4, "ssl", &options.ssl);
        if (GetFieldStringBuf(L, 4, "adapter", adapter, sizeof adapter)) options.adapterList = adapter;
        if (int r = ReadUserTags(L, 4, "usertags", nullptr, &tags.list)) return r;
        options.userTags = tags.list;
    }
    lvNetworkNode *node = nullptr;
    if (int r = OpenNetworkConnection(number, isNil, host, port, &options, &node)) return r;
    // With a number of its own the script already knows the connection's id, so no value is
    // returned; only Nil, which lets the engine choose, yields a handle.
    if (!isNil) return 0;
    PushObjectId(L, GetObjectIdOf(&node->header));
    return 1;
}

// The operation's code is passed on as the command's own result. 0 serves for both success and "no
// values pushed", while an error code goes up to the caller like the "return r" of the other
// commands.
static int IdCommand(lvState *L, int (*operation)(lvObjectId id))
{
    CheckArgCount(L, 1, 1, 0, 0);
    return operation(GetObjectIdArg(L, 1));
}

static int CmdCloseConnection(lvState *L) { return IdCommand(L, RemoveConnection); }
static int CmdCloseServer(lvState *L) { return IdCommand(L, RemoveServer); }
static int CmdCloseUDPObject(lvState *L) { return IdCommand(L, RemoveUdpObject); }

// SetNetworkTimeout(ms)
static int CmdSetNetworkTimeout(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    double ms = CheckFiniteArg(L, 1);
    if (ms < 0) return ERR_WRONGUSAGE;
    // Converting a double outside the range of uint32_t is undefined, so larger values are held at
    // the maximum first: 5000000000 becomes 4294967295, and 1500.7 becomes 1500.
    SetNetworkTimeoutMs(ms > 4294967295.0 ? 4294967295u : (uint32_t)ms);
    return 0;
}

// SetNetworkProtocol(code)
static int CmdSetNetworkProtocol(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    SetNetworkProtocol(IntArg(L, 1));
    return 0;
}

// ---- Sending and receiving ------------------------------------------------------------------

// SendData(id, data) -> bytes sent
static int CmdSendData(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    size_t length = 0;
    // The length is taken along with the string, so data that contains zero bytes is handed over
    // whole.
    const char *data = CheckStringArg(L, 2, &length);
    size_t sent = 0;
    if (int r = SendNetworkData(id, data, length, &sent)) return r;
    PushNumber(L, (double)sent);
    return 1;
}

// A receive callback's context: the function and user data on the stack.
static int ReceiveCallback(void *context, const uint8_t *data, size_t size, uint64_t total)
{
    // Works on a copy, so what the command set up stays the same for each piece of data. The
    // action is left at 0, the value scripts know as RECEIVEDATA_PACKET.
    lvScriptCall call = *static_cast<lvScriptCall *>(context);
    call.size = (double)size;
    call.total = (double)total;
    call.data = data;
    call.dataLength = size;
    return RunScriptCall(call.state, &call);
}

// ReceiveData(id, RECEIVEALL[, wait[, callback[, userdata]]]),
// ReceiveData(id, RECEIVEBYTES, count[, callback[, userdata]]),
// ReceiveData(id, RECEIVELINE[, callback[, userdata]]) -> data, bytes, done flag
static int CmdReceiveData(lvState *L)
{
    CheckArgCount(L, 2, 5, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    int mode = IntArg(L, 2);
    int wait = 1, callbackIndex = 0;
    uint64_t count = 0;
    if (mode == LV_RECEIVEALL) {
        // Nil or nothing keeps the default of waiting. A boolean counts as it is, and a number
        // means waiting unless it is 0.
        if (GetStackTop(L) >= 3 && GetValueType(L, 3) != LV_TNIL)
            wait = GetValueType(L, 3) == LV_TBOOLEAN ? ValueToBoolean(L, 3) : CheckNumberArg(L, 3) != 0;
        callbackIndex = 4;
    } else if (mode == LV_RECEIVEBYTES) {
        double n = CheckNumberArg(L, 3);
        // Written as a negation so that NaN is refused too, along with anything below 1, such as
        // 0.5.
        if (!(n >= 1)) return ERR_WRONGUSAGE;
        // The constant rounds to 2 to the power of 64 as a double, the first value uint64_t cannot
        // hold. From there on the count is the maximum, since the cast would be undefined; 1.9
        // becomes 1.
        count = n >= 18446744073709551615.0 ? UINT64_MAX : (uint64_t)n;
        callbackIndex = 4;
    } else if (mode == LV_RECEIVELINE) {
        // A line needs no third parameter, so its callback comes one place earlier than in the two
        // other modes, where a wait flag or a count stands before it.
        callbackIndex = 3;
    } else {
        return ERR_WRONGUSAGE;
    }
    lvScriptCall call = {};
    call.state = L;
    // Both references must be -1, because BuildScriptCall would otherwise take the zero of
    // userDataRef for user data in the registry.
    call.functionRef = call.userDataRef = -1;
    lvReceiveDestination destination = {};
    lvDestinationGuard guard = {&destination};
    int top = GetStackTop(L);
    if (top >= callbackIndex && GetValueType(L, callbackIndex) != LV_TNIL) {
        if (GetValueType(L, callbackIndex) != LV_TFUNCTION) {
            SetErrorNumberArg(callbackIndex);
            return ERR_FUNCEXPECTED;
        }
        // Stack indexes are enough here, without registry references: the arguments stay in place
        // until the command returns, and RunScriptCall works above them.
        call.function = callbackIndex;
        if (top >= callbackIndex + 1) call.userData = callbackIndex + 1;
        destination.kind = LV_DEST_CALLBACK;
        destination.Callback = ReceiveCallback;
        destination.context = &call;
    }
    lvReceiveResult result = {};
    if (int r = ReceiveNetworkData(id, mode, count, wait, &destination, &result)) return r;
    // With a callback the script has already received the data piece by piece, so an empty string
    // keeps the place of the first result. The engine's buffer is still valid here, since the
    // guard releases it only after the return.
    PushSizedString(L, destination.kind == LV_DEST_STRING ? (const char *)destination.data : "",
                    destination.kind == LV_DEST_STRING ? destination.length : 0);
    PushNumber(L, (double)result.count);
    PushNumber(L, result.done);
    return 3;
}

// ---- Servers and UDP objects ------------------------------------------------------------------

// The creating commands of servers and UDP objects: id or Nil, then optional port (0),
// host ("*"), a fourth number (the backlog or the mode) and protocol. A handle for Nil.
typedef int (*lvCreateFunction)(int number, int automatic, int port, const char *host, int fourth, int protocol,
                                lvNetworkNode **out);
// isNil goes to the create function as its "automatic" argument and also decides whether a handle
// is returned. The fourth argument differs in meaning, so each caller supplies its default: 32 for
// a server's backlog, LV_UDPSERVER for a UDP object's mode.
static int CreateCommand(lvState *L, int fourthDefault, lvCreateFunction create)
{
    CheckArgCount(L, 1, 5, 0, 0);
    int isNil = 0;
    int number = GetIntArgOrNil(L, 1, &isNil);
    int port = OptionalIntArg(L, 2, 0);
    const char *host = OptionalStringArg(L, 3, "*");
    int fourth = OptionalIntArg(L, 4, fourthDefault);
    int protocol = OptionalIntArg(L, 5, GetNetworkLibrary()->defaultProtocol);
    lvNetworkNode *node = nullptr;
    if (int r = create(number, isNil, port, host, fourth, protocol, &node)) return r;
    if (!isNil) return 0;
    PushObjectId(L, GetObjectIdOf(&node->header));
    return 1;
}

// CreateServer(id or Nil[, port[, host[, backlog[, protocol]]]])
static int CmdCreateServer(lvState *L) { return CreateCommand(L, 32, CreateNetworkServer); }
// CreateUDPObject(id or Nil[, port[, host[, mode[, protocol]]]])
static int CmdCreateUDPObject(lvState *L) { return CreateCommand(L, LV_UDPSERVER, CreateUdpObject); }

// SendUDPData(id, data[, host, port]) -> bytes sent
static int CmdSendUDPData(lvState *L)
{
    CheckArgCount(L, 2, 4, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    size_t length = 0;
    const char *data = CheckStringArg(L, 2, &length);
    const char *host = nullptr;
    int port = 0;
    // Host and port are each taken only if they have the expected type. Otherwise the engine gets
    // nullptr or 0, which is how it learns that the script named no receiver.
    if (GetStackTop(L) >= 3 && GetValueType(L, 3) == LV_TSTRING) host = ValueToString(L, 3);
    if (GetStackTop(L) >= 4 && GetValueType(L, 4) == LV_TNUMBER) port = IntArg(L, 4);
    size_t sent = 0;
    if (int r = SendUdpData(id, data, length, host, port, &sent)) return r;
    PushNumber(L, (double)sent);
    return 1;
}

// ReceiveUDPData(id[, maximum]) -> data, sender's address, sender's port
static int CmdReceiveUDPData(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    int maximum = OptionalIntArg(L, 2, LV_NET_BUFFER_SIZE);
    // Not initialised, so its fields may be read only after ReceiveUdpData succeeded. The data is
    // pushed with its length because a datagram may contain zero bytes.
    lvUdpDatagram datagram;
    if (int r = ReceiveUdpData(id, maximum, &datagram)) return r;
    PushSizedString(L, (const char *)datagram.data, datagram.length);
    PushString(L, datagram.host);
    PushNumber(L, datagram.port);
    return 3;
}

// ---- Addresses and names ----------------------------------------------------------------------

// The six address queries: what (0 address, 1 port, 2 protocol) of the peer or the
// local end.
static int AddressCommand(lvState *L, int peer, int what)
{
    CheckArgCount(L, 1, 2, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    int kind = OptionalIntArg(L, 2, LV_NETWORKCONNECTION);
    char host[64];
    int port = 0, protocol = 0;
    // A protocol query needs no address text and passes nullptr for it; the host buffer then stays
    // unset and is read only when what is 0.
    if (int r = QueryObjectAddress(id, kind, peer, what == 2 ? nullptr : host, sizeof host, &port, &protocol))
        return r;
    if (what == 0) PushString(L, host);
    else PushNumber(L, what == 1 ? port : protocol);
    return 1;
}

static int CmdGetConnectionIP(lvState *L) { return AddressCommand(L, 1, 0); }
static int CmdGetConnectionPort(lvState *L) { return AddressCommand(L, 1, 1); }
static int CmdGetConnectionProtocol(lvState *L) { return AddressCommand(L, 1, 2); }
static int CmdGetLocalIP(lvState *L) { return AddressCommand(L, 0, 0); }
static int CmdGetLocalPort(lvState *L) { return AddressCommand(L, 0, 1); }
static int CmdGetLocalProtocol(lvState *L) { return AddressCommand(L, 0, 2); }

// GetHostName() -> the local host's name
static int CmdGetHostName(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    // A script may call this before it has opened any connection, so the network is started here.
    // The interface list and the MAC address query do the same.
    if (int r = StartNetwork()) return r;
    char name[256];
    if (GetLocalHostName(name, sizeof name)) return ERR_HOSTNAME;
    PushString(L, name);
    return 1;
}

// ToIP(host[, protocol]) -> numeric address
static int CmdToIP(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    const char *host = CheckStringArg(L, 1, nullptr);
    int protocol = OptionalIntArg(L, 2, GetNetworkLibrary()->defaultProtocol);
    char text[128];
    if (int r = HostToAddress(host, protocol, text, sizeof text)) return r;
    PushString(L, text);
    return 1;
}

// ToHostName(host) -> official name
static int CmdToHostName(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    const char *host = CheckStringArg(L, 1, nullptr);
    char name[256];
    if (int r = AddressToHostName(host, name, sizeof name)) return r;
    PushString(L, name);
    return 1;
}

// Appends {protocol, address} (and name when given) at the next index of the table on top.
struct lvTableFill {
    lvState *L;
    // Index for the next row. Both users start it at 0, so the first row is at index 0 of the
    // script's table.
    int next;
};

static void AddAddressRow(lvTableFill *fill, const char *name, int protocol, const char *address)
{
    lvState *L = fill->L;
    // On entry the result table must be on top of the stack. The new row lies above it while its
    // fields are set, which is why the last step finds the result table at -2.
    PushNewTable(L);
    if (name) {
        PushString(L, "name");
        PushString(L, name);
        SetTableValueRaw(L, -3);
    }
    SetNumber(L, "protocol", protocol);
    PushString(L, "address");
    PushString(L, address);
    SetTableValueRaw(L, -3);
    SetTableItemRaw(L, -2, fill->next++);
}

// Called back by ResolveHostAddresses for an address it found. These rows get no "name" field,
// unlike those of the interface list.
static void AddResolved(void *context, int protocol, const char *address)
{
    AddAddressRow(static_cast<lvTableFill *>(context), nullptr, protocol, address);
}

// ResolveHostName(host) -> {{protocol, address}, ...}
static int CmdResolveHostName(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    const char *host = CheckStringArg(L, 1, nullptr);
    // The table has to be on the stack before resolving starts, because AddResolved adds rows to
    // whatever is on top.
    PushNewTable(L);
    lvTableFill fill = {L, 0};
    if (int r = ResolveHostAddresses(host, AddResolved, &fill)) return r;
    return 1;
}

// GetLocalInterfaces([linklocal]) -> {{name, protocol, address}, ...}
static int CmdGetLocalInterfaces(lvState *L)
{
    CheckArgCount(L, 0, 1, 0, 0);
    int linkLocal = OptionalIntArg(L, 1, 0);
    if (int r = StartNetwork()) return r;
    char *list = ListLocalAddresses(linkLocal);
    if (!list) return ERR_GETIFADDRS;
    struct lvFree {
        char *p;
        // A local owner frees the list on leaving, after the rows have been built from pointers
        // into it.
        ~lvFree() { FreeMemory(p); }
    } owner = {list};
    PushNewTable(L);
    lvTableFill fill = {L, 0};
    for (const char *p = list; *p;) {
        const char *name = p;
        const char *address = name + std::strlen(name) + 1;
        // The family is told from the text: a colon occurs in IPv6 addresses and not in dotted
        // IPv4 ones.
        AddAddressRow(&fill, name, std::strchr(address, ':') ? LV_IPV6 : LV_IPV4, address);
        p = address + std::strlen(address) + 1;
    }
    return 1;
}

// GetMACAddress() -> "XX:XX:XX:XX:XX:XX" or "Unknown"
static int CmdGetMACAddress(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    if (int r = StartNetwork()) return r;
    // Six pairs of digits and five colons make 17 characters, plus the zero. The text set here
    // remains the answer if the query writes nothing.
    char text[18] = "Unknown";
    QueryMacAddress(text);
    PushString(L, text);
    return 1;
}

// IsOnline() -> 1 or 0
static int CmdIsOnline(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    PushNumber(L, CheckOnline());
    return 1;
}

// The options and references of a transfer command, freed when it leaves unless taken.
struct lvTransferArgs {
    // Several of its pointers lead into the buffers below, so this object must not be copied or
    // moved, and it has to outlive the StartTransfer call that reads them.
    lvTransferOptions options = {};
    char file[1024] = "", adapter[256] = "", fileAdapter[256] = "", proxy[256] = "";
    char postType[256] = "", userAgent[256] = "";
    char *post = nullptr, *customHeaders = nullptr, *data = nullptr;
    lvUserTag *tags = nullptr;
    lvFormPart *parts = nullptr;
    ~lvTransferArgs()
    {
        // The parts go before the tags, with which their files were opened.
        FreeFormParts(parts);
        FreeMemory(post);
        FreeMemory(data);
        FreeMemory(customHeaders);
        FreeUserTags(tags, 0);
        // -1 means there is nothing to release. TransferCommand puts -1 back once StartTransfer
        // has taken the references, otherwise they would be released twice.
        if (options.callback != -1) networkRefOps.release(networkRefOps.context, options.callback);
        if (options.userdata != -1) networkRefOps.release(networkRefOps.context, options.userdata);
    }
};

static int MissingField(const char *name)
{
    SetErrorStringArg(name);
    return ERR_MISSINGFIELD;
}

// One entry of "formdata" (the table on top) into a new part.
static int ReadFormPart(lvState *L, const char *fileAdapter, const lvUserTag *tags, lvFormPart *p)
{
    size_t length = 0;
    // ReadFieldString answers 1 for a field it read, 0 for a missing one and an error code above
    // 1. The tests in this function all build on that.
    int r = ReadFieldString(L, -1, "name", p->name, sizeof p->name, &length);
    if (r != 1) return r ? r : MissingField("Name");
    if (length == 0) return ERR_WRONGUSAGE;
    char path[1024];
    r = ReadFieldString(L, -1, "file", path, sizeof path, nullptr);
    if (r > 1) return r;
    if (r == 1) {
        int flags = LV_VF_READ | (fileAdapter && *fileAdapter ? LV_VF_ADAPTERS : 0);
        // The file is stored in the part at once. ReadFormData has already linked the part into
        // the list, so the error returns below leave the clean-up to ~lvTransferArgs.
        p->file = OpenVFile(path, flags, fileAdapter && *fileAdapter ? fileAdapter : nullptr, tags);
        if (!p->file) {
            SetErrorStringArg(path);
            return ERR_READFILE;
        }
        // Only the last component of the path becomes the file name of the part; "filealias" can
        // replace it further down.
        std::snprintf(p->fileName, sizeof p->fileName, "%s", FindFilePart(path));
        if ((p->size = GetVFileSize(p->file)) < 0) return ERR_FILESIZE;
        // A part has one source. The call without a buffer merely asks whether "data" exists, and
        // anything but "missing" is refused next to "file".
        if (ReadFieldString(L, -1, "data", nullptr, 0, nullptr) != 0) return ERR_WRONGUSAGE;
    } else {
        // The value stays on the stack while its bytes are copied, and it is popped before any of
        // the error returns. Hence the type is kept in a variable and a failed allocation is
        // reported last.
        int type = PushFieldValue(L, -1, "data");
        if (type == LV_TSTRING && ValueStringLength(L, -1) > 0) {
            p->size = (int64_t)ValueStringLength(L, -1);
            p->data = (uint8_t *)AllocMemory((size_t)p->size, 0);
            if (p->data) std::memcpy(p->data, ValueToString(L, -1), (size_t)p->size);
        }
        SetStackTop(L, GetStackTop(L) - 1);
        if (type == LV_TNIL) return MissingField("Data");
        if (type != LV_TSTRING) return ERR_STRINGEXPECTED;
        if (p->size == 0) return ERR_WRONGUSAGE;
        if (!p->data) return ERR_MEM;
    }
    r = ReadFieldString(L, -1, "mimetype", p->mimeType, sizeof p->mimeType, &length);
    if (r > 1) return r;
    if (r == 1 && length == 0) return ERR_WRONGUSAGE;
    // Only a file gets a default type. A data part without "mimetype" stays without one and so
    // needs no file name either.
    if (r == 0 && p->file) std::strcpy(p->mimeType, "application/octet-stream");
    char alias[256];
    int hasAlias = ReadFieldString(L, -1, "filealias", alias, sizeof alias, nullptr);
    if (hasAlias > 1) return hasAlias;
    if (hasAlias == 1) {
        // An alias makes sense only for a part with a type. A file always has one by now, so this
        // concerns data parts.
        if (!p->mimeType[0]) return MissingField("MIMEType");
        std::strcpy(p->fileName, alias);
    }
    // A type in turn requires a file name. Data "abc" with "text/plain" and no "filealias" ends
    // here, while a file part already has the name from its path.
    if (p->mimeType[0] && !p->fileName[0]) return MissingField("FileAlias");
    return 0;
}

// "formdata": subtables from index 0 on, until one is missing.
static int ReadFormData(lvState *L, lvTransferArgs *a)
{
    // The key is replaced by its value, whose index is remembered so that the stack can be cut
    // back to it after each entry. Without the field the list stays empty and the result is 0.
    PushString(L, "formdata");
    GetTableValue(L, 2);
    int table = GetStackTop(L);
    int r = 0;
    if (GetValueType(L, table) == LV_TTABLE) {
        // tail is the address of the pointer to fill next, which keeps the parts in script order.
        // A part is linked before it is read, so one that fails halfway is still freed with the
        // list.
        lvFormPart **tail = &a->parts;
        for (int i = 0; r == 0; i++) {
            GetTableItemRaw(L, table, i);
            int type = GetValueType(L, -1);
            if (type == LV_TNIL) {
                SetStackTop(L, table);
                break;
            }
            if (type != LV_TTABLE) {
                SetErrorStringArg("formdata");
                r = ERR_TABEXPECTED2;
            } else if (!(*tail = (lvFormPart *)AllocMemory(sizeof(lvFormPart), 1))) {
                r = ERR_MEM;
            } else {
                r = ReadFormPart(L, a->options.fileAdapter, a->tags, *tail);
                tail = &(*tail)->next;
            }
            SetStackTop(L, table);
        }
    }
    SetStackTop(L, table - 1);
    // A second pointer to the same list, not a transfer of ownership: until StartTransfer has run,
    // a->parts is the one that gets freed.
    a->options.formParts = a->parts;
    return r;
}

// Reads the options table at index 2.
static int ReadTransferOptions(lvState *L, lvTransferArgs *a)
{
    lvTransferOptions *o = &a->options;
    // Without a table the defaults set by TransferCommand stand.
    if (GetStackTop(L) < 2 || GetValueType(L, 2) == LV_TNIL) return 0;
    if (GetValueType(L, 2) != LV_TTABLE) {
        SetErrorNumberArg(2);
        return ERR_TABEXPECTED;
    }
    GetFieldInt(L, 2, "transfermode", &o->transferMode);
    // 105 and 97 are the character codes of "i" and "a", offered to scripts as FTPBINARY and
    // FTPASCII. A table without the field keeps 105.
    if (o->transferMode != 105 && o->transferMode != 97) return ERR_WRONGUSAGE;
    if (GetFieldStringBuf(L, 2, "file", a->file, sizeof a->file)) o->file = a->file;
    GetFieldInt(L, 2, "encoded", &o->encoded);
    GetFieldInt(L, 2, "protocol", &o->protocol);
    GetFieldInt(L, 2, "ssl", &o->ssl);
    GetFieldInt(L, 2, "async", &o->async);
    GetFieldInt(L, 2, "verbose", &o->verbose);
    if (GetFieldStringBuf(L, 2, "adapter", a->adapter, sizeof a->adapter)) o->adapter = a->adapter;
    if (GetFieldStringBuf(L, 2, "fileadapter", a->fileAdapter, sizeof a->fileAdapter)) o->fileAdapter = a->fileAdapter;
    if (GetFieldStringBuf(L, 2, "proxy", a->proxy, sizeof a->proxy)) o->proxy = a->proxy;
    GetFieldInt(L, 2, "silentfail", &o->silentfail);
    // Custom headers, "post" and "data" have no fixed limit, so they are duplicated on the heap
    // instead of going into one of the buffers; ~lvTransferArgs frees them.
    GetFieldStringDup(L, 2, "customheaders", &a->customHeaders, nullptr);
    o->customHeaders = a->customHeaders;
    if (int r = ReadUserTags(L, 2, "usertags", nullptr, &a->tags)) return r;
    o->userTags = a->tags;
    GetFieldInt(L, 2, "fail404", &o->fail404);
    GetFieldInt(L, 2, "redirect", &o->redirect);
    size_t postLength = 0;
    if (GetFieldStringDup(L, 2, "post", &a->post, &postLength)) {
        o->post = (const uint8_t *)a->post;
        o->postLength = postLength;
        // An empty "post" is refused, whereas an empty "data" is allowed and arrives as a pointer
        // with length 0.
        if (postLength == 0) return ERR_WRONGUSAGE;
    }
    size_t dataLength = 0;
    if (GetFieldStringDup(L, 2, "data", &a->data, &dataLength)) {
        o->data = (const uint8_t *)a->data;
        o->dataLength = dataLength;
    }
    // Must come after "fileadapter" and "usertags" have been read, because ReadFormPart opens its
    // files with both.
    if (o->upload) {
        if (int r = ReadFormData(L, a)) return r;
    }
    if (GetFieldStringBuf(L, 2, "posttype", a->postType, sizeof a->postType)) o->postType = a->postType;
    if (GetFieldStringBuf(L, 2, "useragent", a->userAgent, sizeof a->userAgent)) o->userAgent = a->userAgent;
    return 0;
}

// DownloadFile(url[, options[, callback[, userdata]]]) -> data, size (or the handle with
// "async"; the error's text and -1 with "silentfail")
// UploadFile(url, options[, callback[, userdata]]) -> the reply and its size over HTTP
static int TransferCommand(lvState *L, int upload)
{
    // An upload has to be given its options argument, while a download can do with the address
    // alone.
    CheckArgCount(L, upload ? 2 : 1, 4, 0, 0);
    lvTransferArgs a;
    lvTransferOptions *o = &a.options;
    o->url = CheckStringArg(L, 1, nullptr);
    o->upload = upload;
    // The defaults must be in place before ReadTransferOptions, which overwrites only what the
    // table contains.
    o->transferMode = 105;
    o->protocol = GetNetworkLibrary()->defaultProtocol;
    o->redirect = 1;
    o->callback = o->userdata = -1;
    int r = ReadTransferOptions(L, &a);
    if (r == 0 && GetStackTop(L) >= 3 && GetValueType(L, 3) != LV_TNIL) {
        if (GetValueType(L, 3) != LV_TFUNCTION) {
            SetErrorNumberArg(3);
            return ERR_FUNCEXPECTED;
        }
        // A copy is turned into the reference, so the arguments keep their indexes. The registry
        // keeps the function alive after this command has returned, which an "async" transfer
        // relies on.
        PushCopy(L, 3);
        o->callback = CreateReference(L, LV_REGISTRYINDEX);
        if (GetStackTop(L) >= 4) {
            PushCopy(L, 4);
            o->userdata = CreateReference(L, LV_REGISTRYINDEX);
        }
    }
    lvTransfer *t = nullptr;
    if (r == 0) {
        r = StartTransfer(o, &t);  // takes the references, tags and parts, whatever happens
        // Clears what was handed over so that ~lvTransferArgs leaves it alone, also when the start
        // failed. The post, data and header copies are not handed over and are freed as this
        // command leaves.
        o->callback = o->userdata = -1;
        a.tags = nullptr;
        a.parts = nullptr;
    }
    if (r) {
        // "silentfail" turns an error of the options or the start into return values, but an abort
        // by the user is always passed on.
        if (!o->silentfail || r == ERR_USERABORT) return r;
        return PushSilentFailure(L, r);
    }
    // A blocking transfer is the same operation as an asynchronous one, only run to its end here;
    // its result becomes the command's. With "async" it is queued instead and the script gets the
    // handle at once.
    if (!o->async) return RunAsyncToCompletion(L, &t->head);
    AddAsyncOperation(&t->head);
    PushObjectId(L, GetObjectIdOf(&t->head.header));
    return 1;
}

// Two separate functions are needed, as OpenNetworkCommands also names each of them to
// AddDisplayFreeCommand by its address.
static int CmdDownloadFile(lvState *L) { return TransferCommand(L, 0); }
static int CmdUploadFile(lvState *L) { return TransferCommand(L, 1); }

// ATTRADAPTER of connections: the adapter's name.
static int ClientAttribute(lvState *L, int attribute, lvObjectId id)
{
    lvNetworkNode *node = nullptr;
    // The connection is looked up first, so a bad id is reported even when the attribute is
    // unknown as well.
    if (int r = FindConnection(id, &node)) return r;
    if (attribute != LV_NET_ATTRADAPTER) return ERR_UNKNOWNATTR;
    PushString(L, ConnectionAdapterName(NodeConnection(node)));
    return 1;
}

// ---- Tables ------------------------------------------------------------------------------------

static const lvCommandEntry networkCommands[] = {
    {"OpenConnection", CmdOpenConnection},
    {"CloseConnection", CmdCloseConnection},
    {"CreateServer", CmdCreateServer},
    {"CloseServer", CmdCloseServer},
    {"SendData", CmdSendData},
    {"ReceiveData", CmdReceiveData},
    {"GetConnectionIP", CmdGetConnectionIP},
    {"GetConnectionPort", CmdGetConnectionPort},
    {"GetHostName", CmdGetHostName},
    {"ToIP", CmdToIP},
    {"ToHostName", CmdToHostName},
    {"DownloadFile", CmdDownloadFile},
    {"UploadFile", CmdUploadFile},
    {"SetNetworkTimeout", CmdSetNetworkTimeout},
    {"GetLocalIP", CmdGetLocalIP},
    {"GetLocalPort", CmdGetLocalPort},
    {"CreateUDPObject", CmdCreateUDPObject},
    {"CloseUDPObject", CmdCloseUDPObject},
    {"SendUDPData", CmdSendUDPData},
    {"ReceiveUDPData", CmdReceiveUDPData},
    {"IsOnline", CmdIsOnline},
    {"GetMACAddress", CmdGetMACAddress},
    {"GetConnectionProtocol", CmdGetConnectionProtocol},
    {"GetLocalProtocol", CmdGetLocalProtocol},
    {"SetNetworkProtocol", CmdSetNetworkProtocol},
    {"ResolveHostName", CmdResolveHostName},
    {"GetLocalInterfaces", CmdGetLocalInterfaces},
    {nullptr, nullptr},
};

// Like the command table it ends with a null row, which readers need since the getters below hand
// out a bare pointer without a count.
static const lvConstantEntry networkConstants[] = {
    {"CLIENT", nullptr, LV_NET_CLIENT},
    {"SERVER", nullptr, LV_NET_SERVER},
    {"UDPOBJECT", nullptr, LV_NET_UDPOBJECT},
    {"ATTRADAPTER", nullptr, LV_NET_ATTRADAPTER},
    {"RECEIVEALL", nullptr, LV_RECEIVEALL},
    {"RECEIVEBYTES", nullptr, LV_RECEIVEBYTES},
    {"RECEIVELINE", nullptr, LV_RECEIVELINE},
    {"FTPASCII", nullptr, 97},
    {"FTPBINARY", nullptr, 105},
    {"DOWNLOADFILE_STATUS", nullptr, 0},
    {"UPLOADFILE_STATUS", nullptr, 0},
    {"UPLOADFILE_RESPONSE", nullptr, 1},
    {"NETWORKCONNECTION", nullptr, LV_NETWORKCONNECTION},
    {"NETWORKSERVER", nullptr, LV_NETWORKSERVER},
    {"NETWORKUDP", nullptr, LV_NETWORKUDP},
    {"RECEIVEDATA_PACKET", nullptr, 0},
    {"IPAUTO", nullptr, LV_IPAUTO},
    {"IPV4", nullptr, LV_IPV4},
    {"IPV6", nullptr, LV_IPV6},
    {"IPUNKNOWN", nullptr, LV_IPUNKNOWN},
    {"UDPSERVER", nullptr, LV_UDPSERVER},
    {"UDPCLIENT", nullptr, LV_UDPCLIENT},
    {"UDPNONE", nullptr, LV_UDPNONE},
    {nullptr, nullptr, 0},
};

const lvConstantEntry *GetNetworkConstants(void)
{
    return networkConstants;
}

const lvCommandEntry *GetNetworkCommands(void)
{
    return networkCommands;
}

// ---- Open and close ------------------------------------------------------------------------------

int OpenNetworkCommands(lvState *L)
{
    // Filled before OpenNetworkLibrary receives its address, and static because ~lvTransferArgs
    // uses it as well to release callback references.
    networkRefOps = MakeRegistryRefOps(L);
    lvNetworkHooks hooks = {L, HookPollEvents, HookQuitRequested, HookCallProgress, HookCancelCallbacks};
    if (int r = OpenNetworkLibrary(&networkRefOps, &hooks, ClientAttribute)) return r;
    // A script that fetches a file and ends needs no window.
    AddDisplayFreeCommand(CmdDownloadFile);
    AddDisplayFreeCommand(CmdUploadFile);
    // Comes last: if the library fails to open, no network command is registered.
    return RegisterCommandTable(L, networkCommands, "network");
}

// The network objects are freed on every close, whatever full says. This has to happen while the
// script machine still exists, because their user data is released through the operations made
// from it.
void CloseNetworkCommands(lvState *L, int full)
{
    FreeNetworkObjects();
}

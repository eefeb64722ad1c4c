// network_core.cpp - the network library's state, socket objects, connecting over an
// adapter plug-in or the built-in sockets, and the client list.
//
// Depends on: comm/network.h, runtime/vfile.h (adapter scans), runtime/lvplugin.h.
// Limits: script thread only.
#include "comm/network.h"
#include "comm/network_internal.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "runtime/errors.h"
#include "base/lverrors.h"
#include "runtime/lvplugin.h"
#include "runtime/vfile.h"
#include "runtime/objectuse.h"

// ============================================================================
// Library state
// ============================================================================

static lvNetworkLibrary g_network;

lvNetworkLibrary *GetNetworkLibrary(void)
{
    // One statically stored instance serves the whole library, so the pointer is never null and
    // callers don't own it.
    return &g_network;
}

// These four fill the places of hooks the host leaves null, so later code calls through the table
// without null checks. A poll result of 0 means carry on.
static int NoPoll(void *) { return 0; }
static int NoQuit(void *) { return 0; }
static int NoProgress(void *, lvConnection *) { return 0; }
static void NoCancel(void *, int, const void *) {}

int OpenNetworkLibrary(const lvRefOps *refOps, const lvNetworkHooks *hooks,
                       int (*clientAttribute)(lvState *, int, lvObjectId))
{
    g_network.refOps = refOps;
    g_network.timeout = LV_NET_DEFAULT_TIMEOUT;
    g_network.defaultProtocol = LV_IPV4;
    // The table is copied, so the caller's struct may go away after the call; the functions and
    // the context it names must stay valid.
    lvNetworkHooks h = hooks ? *hooks : lvNetworkHooks{};
    if (!h.PollEvents) h.PollEvents = NoPoll;
    if (!h.QuitRequested) h.QuitRequested = NoQuit;
    if (!h.CallProgress) h.CallProgress = NoProgress;
    if (!h.CancelCallbacks) h.CancelCallbacks = NoCancel;
    g_network.hooks = h;
    // The registry receives the address of each list head, not its current value, so lists that
    // are still empty here can be filled later. The first registration that returns nonzero ends
    // the call with that code.
    if (int r = RegisterObjectType(LV_NET_SERVER, "Servers", &g_network.servers, nullptr, nullptr, 0)) return r;
    if (int r = RegisterObjectType(LV_NET_CLIENT, "Clients", &g_network.clients, clientAttribute, nullptr, 0))
        return r;
    return RegisterObjectType(LV_NET_UDPOBJECT, "UDP Objects", &g_network.udpObjects, nullptr, nullptr, 0);
}

// Network start-up is put off until a command needs it. Repeated calls return at once, and a
// failed start leaves the flag clear, so the next call tries again.
int StartNetwork(void)
{
    if (g_network.started) return 0;
    if (!InitNetwork()) return ERR_OPENSOCKET;
    g_network.started = 1;
    return 0;
}

// Returns the code as well as storing the text, so a failing path can end in a single return
// statement.
int SocketError(const char *text)
{
    SetErrorStringArg(text);
    return ERR_SOCKET;
}

void SetNetworkTimeoutMs(uint32_t milliseconds)
{
    g_network.timeout = milliseconds;
}

void SetNetworkProtocol(int protocol)
{
    g_network.defaultProtocol = protocol;
}

// Quit is asked first: a pending quit gives ERR_USERABORT without running the event poll.
// Otherwise the poll hook's own code passes through unchanged.
int NetPollEvents(void)
{
    if (g_network.hooks.QuitRequested(g_network.hooks.context)) return ERR_USERABORT;
    return g_network.hooks.PollEvents(g_network.hooks.context);
}

int NetQuitRequested(void)
{
    return g_network.hooks.QuitRequested(g_network.hooks.context);
}

// ============================================================================
// Socket objects
// ============================================================================

static int SocketSend(void *context, const void *data, size_t length, size_t *sent)
{
    // The context is the socket object that AllocSocketObject stored in io. The descriptor is read
    // at each call, so connecting may replace it without touching io.
    lvSocket *s = (lvSocket *)context;
    return SendSocket(s->socket, data, length, sent, &s->timeout);
}

static int SocketReceive(void *context, void *buffer, size_t size, size_t *received)
{
    lvSocket *s = (lvSocket *)context;
    return ReceiveSocket(s->socket, buffer, size, received, &s->timeout);
}

static const char *SocketErrorTextHook(void *, int code)
{
    return GetShortSocketErrorText(code);
}

// A zeroed socket object around an existing descriptor (or -1).
static lvSocket *AllocSocketObject(int descriptor, int family)
{
    lvSocket *s = (lvSocket *)AllocMemory(sizeof(lvSocket), 1);
    if (!s) return nullptr;
    s->socket = descriptor;
    s->family = family;
    // The object points into itself: io holds its address and buffer.io holds the address of io.
    // It must therefore stay where it was allocated; a struct copy would still point at the first
    // one.
    s->io = {s, SocketSend, SocketReceive, SocketErrorTextHook};
    s->buffer.io = &s->io;
    s->timeout = {-1, -1, 0};
    return s;
}

lvSocket *WrapSocketDescriptor(int descriptor, int family)
{
    // On success the object owns the descriptor and FreeSocketObject closes it. A null result
    // leaves the descriptor with the caller.
    return AllocSocketObject(descriptor, family);
}

int NewSocketObject(int family, lvSocket **out)
{
    *out = nullptr;
    lvSocket *s = AllocSocketObject(-1, family);
    if (!s) return ERR_MEM;
    // With LV_FAMILY_ANY the descriptor stays -1, because the family is known only once an address
    // has been resolved; SocketForAddress then creates the socket.
    if (family != LV_FAMILY_ANY) {
        if (int r = CreateSocket(&s->socket, family, LV_SOCKET_STREAM)) {
            FreeMemory(s);
            return SocketError(GetShortSocketErrorText(r));
        }
    }
    *out = s;
    return 0;
}

void FreeSocketObject(lvSocket *socket)
{
    if (!socket) return;
    CloseSocketHandle(&socket->socket);
    FreeMemory(socket);
}

// The event poll of a pending connect: the quit flag ends it too.
static int ConnectPoll(void *)
{
    return NetPollEvents();
}

// Keeps an open descriptor whose family matches the address, otherwise replaces it: an IPv4 socket
// facing an IPv6 address is closed and made anew. The family is updated only after creation
// succeeds. The result is a raw socket code, not a script error.
int SocketForAddress(int *descriptor, int *family, const lvResolvedAddress *address, int type)
{
    if (*descriptor != -1 && address->family == *family) return 0;
    CloseSocketHandle(descriptor);
    if (int made = CreateSocket(descriptor, address->family, type)) return made;
    *family = address->family;
    return 0;
}

// Resolves the host and tries each address until one connects. A single time budget covers lookup
// and attempts: with 5000 ms, a lookup of 1200 and a first failure after 800 leave 3000 for the
// second address. The result is 0 or a raw code; a nonzero lookupError tells that the code came
// from the lookup.
int TryConnectAddresses(int *descriptor, int *family, const char *host, const char *port, int type,
                        uint32_t milliseconds, int *lookupError, int *pollCode)
{
    *lookupError = 0;
    *pollCode = 0;
    double start = GetEpochSeconds(0);
    lvResolvedAddress *list = nullptr;
    int r = ResolveAddress(host, port, *family, type, 0, &list);
    if (r) {
        *lookupError = r;
        return r;
    }
    // This stays the result if the lookup succeeds with an empty list, so that case doesn't pass
    // for a connection.
    int result = -1;
    for (lvResolvedAddress *a = list; a; a = a->next) {
        if (int made = SocketForAddress(descriptor, family, a, type)) {
            result = made;
            continue;
        }
        double elapsed = (GetEpochSeconds(0) - start) * 1000.0;
        // Clamped before the cast, since converting a negative double to an unsigned type is
        // undefined. A lookup that used up the budget still gives the first address one attempt,
        // with 0 ms.
        uint32_t left = elapsed >= (double)milliseconds ? 0 : (uint32_t)((double)milliseconds - elapsed);
        result = ConnectSocket(*descriptor, &a->address, left, ConnectPoll, nullptr, pollCode);
        // A poll code has to end the walk; otherwise a quit during one attempt would merely move
        // on to the next address. The descriptor is left open then, for its owner to close.
        if (result == 0 || *pollCode) break;
        // A socket whose connect failed is not reused for the next address.
        CloseSocketHandle(descriptor);
        if ((GetEpochSeconds(0) - start) * 1000.0 >= (double)milliseconds) break;
    }
    FreeResolvedAddresses(list);
    return result;
}

// ============================================================================
// Connections
// ============================================================================

lvSocket *ConnectionSocket(const lvConnection *connection)
{
    // The handle is an lvSocket only when there is no adapter; otherwise it is the plug-in's own
    // value and must not be cast.
    return connection && !connection->adapter ? (lvSocket *)connection->handle : nullptr;
}

const char *ConnectionAdapterName(const lvConnection *connection)
{
    if (!connection->adapter) return "inbuilt";
    const lvPluginRecord *r = connection->adapter;
    return r->moduleName ? r->moduleName : r->name ? r->name : "";
}

lvConnection *NewConnectionRecord(void)
{
    // The zeroed record has a null adapter, so it counts as a built-in connection until
    // OfferToAdapters sets one.
    lvConnection *c = (lvConnection *)AllocMemory(sizeof(lvConnection), 1);
    if (!c) return nullptr;
    c->callback = -1;
    c->userdata = -1;
    return c;
}

void FreeConnection(lvConnection *connection)
{
    if (!connection) return;
    FreeMemory(connection->adapterBuffer);
    // The adapter field decides who closes the handle. A built-in record that has no socket yet is
    // fine too, as FreeSocketObject accepts null.
    if (connection->adapter) {
        if (connection->adapter->CloseConnection)
            ((lvCloseConnectionFunction)connection->adapter->CloseConnection)(connection->handle);
    } else {
        FreeSocketObject((lvSocket *)connection->handle);
    }
    FreeMemory(connection);
}

// Offers the connection to the network adapters of the list in order: 1 and the
// connection's adapter and handle set when one took it.
static int OfferToAdapters(lvConnection *c, const char *host, int port, const lvConnectOptions *options,
                           const char *list)
{
    lvAdapterScan scan;
    BeginAdapterScan(&scan, list, LV_PLUGINCAPS_NETWORKADAPTER, 0);
    // At most 5 fixed tags go in, and extra tags are copied only while n is below 39, so the
    // terminator lands at index 39 at the latest. With all 5 fixed tags present, 34 extra ones fit
    // and further ones are dropped.
    lvPluginTag tags[40];
    for (int kind; (kind = NextAdapter(&scan)) != 0;) {
        if (kind != 3 || !scan.record || !scan.record->OpenConnection) continue;
        int n = 0;
        tags[n++] = {LVP_NETTAG_SSL, options->ssl ? 1 : 0};
        tags[n++] = {LVP_NETTAG_TIMEOUT, (intptr_t)g_network.timeout};
        // The adapter gets the address of a field in the heap record. That record is the one later
        // linked into the client list, so the address holds until FreeConnection.
        tags[n++] = {LVP_NETTAG_ADAPTERWORD, (intptr_t)&c->adapterWord};
        bool transferTags = false;  // a transfer brings its own tag 15 ("verbose")
        for (const lvAdapterTag *t = options->extraTags; t && t->tag; t++)
            if (t->tag == LVP_NETTAG_TRANSFER) transferTags = true;
        if (!transferTags) tags[n++] = {LVP_NETTAG_TRANSFER, 0};
        if (options->userTags) tags[n++] = {LVP_NETTAG_USERTAGS, (intptr_t)options->userTags};
        for (const lvAdapterTag *t = options->extraTags; t && t->tag && n < 39; t++) tags[n++] = {t->tag, t->value};
        tags[n] = {0, 0};
        // A null handle means the adapter declined, and the next one gets a freshly built tag
        // list. The array lives on this stack frame, so it is valid only during the call.
        void *handle = ((lvOpenConnectionFunction)scan.record->OpenConnection)(host, port, tags);
        if (handle) {
            c->adapter = scan.record;
            c->handle = handle;
            return 1;
        }
    }
    return 0;
}

int ConnectToHost(const char *host, int port, const lvConnectOptions *options, lvConnection **out)
{
    *out = nullptr;
    lvConnection *c = NewConnectionRecord();
    if (!c) return ERR_MEM;
    char configured[256] = "";
    const char *list = options->adapterList;
    // A null or empty list, or "default" in any case, means the configured adapter. The buffer is
    // declared outside this block because list goes on pointing into it.
    if (!list || !list[0] || strcasecmp(list, "default") == 0) {
        CopyDefaultAdapter(configured, sizeof configured, 1);
        list = configured;
    }
    if (OfferToAdapters(c, host, port, options, list)) {
        c->adapterBuffer = (lvReceiveBuffer *)AllocMemory(sizeof(lvReceiveBuffer), 1);
        if (!c->adapterBuffer) {
            // The adapter and handle are already set, so the full FreeConnection is needed to
            // close the plug-in's connection as well.
            FreeConnection(c);
            return ERR_MEM;
        }
        *out = c;
        return 0;
    }
    if (!AdapterListAccepts(list, "inbuilt", 1)) {
        // Nothing but the bare record exists yet, so freeing its memory is enough.
        FreeMemory(c);
        return SocketError("connection refused");
    }
    // The built-in sockets speak plain TCP: an encrypted connection that no adapter took is
    // refused rather than made in the clear behind the script's back.
    if (options->ssl) {
        FreeMemory(c);
        return SocketError("no network adapter plug-in took the encrypted connection");
    }
    int family = options->protocol == LV_IPV4 ? LV_FAMILY_IPV4 : options->protocol == LV_IPV6 ? LV_FAMILY_IPV6 : 0;
    char portText[16];
    std::snprintf(portText, sizeof portText, "%d", port);
    lvSocket *s = nullptr;
    if (int r = NewSocketObject(family, &s)) {
        FreeMemory(c);
        return r;
    }
    // Replaces the -1 values from AllocSocketObject. The connect below is limited by
    // g_network.timeout, passed separately, not by these fields.
    s->timeout.block = s->timeout.total = 0;
    c->handle = s;
    int lookupError = 0, pollCode = 0;
    // The socket's own fields are passed by address, so a descriptor replaced along the way ends
    // up in the object that FreeConnection closes.
    int r = TryConnectAddresses(&s->socket, &s->family, host, portText, LV_SOCKET_STREAM, g_network.timeout,
                                &lookupError, &pollCode);
    if (r == 0) {
        *out = c;
        return 0;
    }
    FreeConnection(c);
    // The record is gone, but the codes sit in locals. A quit outranks a poll code, which outranks
    // the socket texts; asking again also catches a quit raised during the lookup, when
    // ConnectPoll wasn't running.
    if (NetQuitRequested()) return ERR_USERABORT;
    if (pollCode) return pollCode;
    // Lookup codes and socket codes have separate text functions, so lookupError picks the right
    // one.
    return SocketError(lookupError ? GetAddrInfoErrorText(lookupError) : GetShortSocketErrorText(r));
}

// ============================================================================
// The object lists
// ============================================================================

lvObjectHeader **FindNodeLink(lvObjectHeader **head, lvObjectId id)
{
    // Yields the link that points at the node, not the node, so a caller can unlink it with one
    // assignment, even at the head. Null means not found.
    return FindObjectLink(head, id);
}

int NodeLookupError(lvObjectId id, int findError)
{
    // Only a lookup by number has a number to report: id 7 stores 7 as the error argument and
    // returns the caller's code, such as ERR_FINDCLIENT.
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg(id.number);
    return findError;
}

lvNetworkNode *NewNetworkNode(int type, lvObjectId id, int automatic, void *payload)
{
    lvNetworkNode *node = (lvNetworkNode *)AllocMemory(sizeof(lvNetworkNode), 1);
    if (!node) return nullptr;
    InitObjectHeader(&node->header, type, id.number, automatic != 0);
    node->payload = payload;
    return node;
}

void AppendNetworkNode(lvObjectHeader **head, lvNetworkNode *node)
{
    // Walking the links rather than the nodes makes an empty list no special case: at is then the
    // head itself. New nodes go last, so the list keeps the order of creation.
    lvObjectHeader **at = head;
    while (*at) at = &(*at)->next;
    *at = &node->header;
    node->header.next = nullptr;
}

void FreeNodeUserData(lvNetworkNode *node)
{
    FreeObjectUserData(&node->header.userData, g_network.refOps);
}

lvConnection *NodeConnection(const lvNetworkNode *node)
{
    return (lvConnection *)node->payload;
}

// On success the node owns the connection and FreeClientNode releases it. On ERR_MEM it still
// belongs to the caller, as OpenNetworkConnection relies on. A null out is allowed.
int LinkConnection(lvObjectId id, int automatic, lvConnection *connection, lvNetworkNode **out)
{
    lvNetworkNode *node = NewNetworkNode(LV_NET_CLIENT, id, automatic, connection);
    if (!node) return ERR_MEM;
    AppendNetworkNode(&g_network.clients, node);
    if (out) *out = node;
    return 0;
}

int FindConnection(lvObjectId id, lvNetworkNode **out)
{
    // Casting the found header to a node requires header to stay the first member of
    // lvNetworkNode.
    lvObjectHeader **at = FindNodeLink(&g_network.clients, id);
    if (!at) return NodeLookupError(id, ERR_FINDCLIENT);
    *out = (lvNetworkNode *)*at;
    return 0;
}

static void FreeClientNode(lvNetworkNode *node)
{
    // Callbacks are cancelled first because they are identified by the node's address; one left
    // pending would refer to freed memory.
    g_network.hooks.CancelCallbacks(g_network.hooks.context, 16, node);
    g_network.hooks.CancelCallbacks(g_network.hooks.context, 15, node);
    FreeConnection(NodeConnection(node));
    FreeNodeUserData(node);
    FreeMemory(node);
}

int RemoveConnection(lvObjectId id)
{
    lvObjectHeader **at = FindNodeLink(&g_network.clients, id);
    if (!at) return NodeLookupError(id, ERR_FINDCLIENT);
    lvNetworkNode *node = (lvNetworkNode *)*at;
    lvConnection *c = NodeConnection(node);
    // The node leaves the list at once, so its id can no longer be found, but its memory stays
    // valid for the running command. CheckObjectFree isn't asked on this path.
    if (c->inUse) {
        // A callback of a running receive closed it: the command frees it when it returns.
        *at = node->header.next;
        c->closePending = 1;
        return 0;
    }
    // A refusal returns before the unlinking, so the connection stays listed and usable.
    if (int code = CheckObjectFree(&node->header)) return code;
    *at = node->header.next;
    FreeClientNode(node);
    return 0;
}

// Ends one use of the connection. With inUse at 2, the first call only lowers it to 1; the second
// frees the node if a close came in meanwhile. The caller must not touch the node afterwards.
void FinishConnectionUse(lvNetworkNode *node)
{
    lvConnection *c = NodeConnection(node);
    if (--c->inUse == 0 && c->closePending) FreeClientNode(node);
}

int OpenNetworkConnection(int number, int automatic, const char *host, int port, const lvConnectOptions *options,
                          lvNetworkNode **out)
{
    if (int r = StartNetwork()) return r;
    // Checked before the old connection is removed, so a bad port such as 0 or 65536 leaves an
    // existing connection of that number alone.
    if (port < 1 || port > 65535) return ERR_WRONGUSAGE;
    lvObjectId id = {automatic ? 0 : number, nullptr};
    if (!automatic) {
        lvObjectHeader **at = FindNodeLink(&g_network.clients, id);
        // Reusing a number closes its old connection before the new one is tried, so a failed
        // connect leaves the number without a connection.
        if (at && RemoveConnection(id) == ERR_OBJINUSE) return ERR_OBJINUSE;
    }
    lvConnection *c = nullptr;
    if (int r = ConnectToHost(host, port, options, &c)) return r;
    if (int r = LinkConnection(id, automatic, c, out)) {
        FreeConnection(c);
        return r;
    }
    return 0;
}

void FreeNetworkObjects(void)
{
    lvObjectHeader *node = g_network.clients;
    // The head is cleared before the nodes are freed, so a hook that searches the list meanwhile
    // finds it empty rather than partly freed. Neither inUse nor CheckObjectFree holds a node back
    // here.
    g_network.clients = nullptr;
    while (node) {
        lvObjectHeader *next = node->next;
        FreeClientNode((lvNetworkNode *)node);
        node = next;
    }
    FreeServerAndUdpLists();
    FreeSpareReceiveBuffer();
    // Comes after the lists, because freeing them still closes sockets. Clearing the flag lets
    // StartNetwork initialise the network again later.
    if (g_network.started) ExitNetwork();
    g_network.started = 0;
}

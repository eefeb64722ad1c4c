// network_servers.cpp - TCP servers (listening sockets; accepting happens in the event
// pass) and UDP objects with their datagrams.
//
// Depends on: comm/network.h, comm/network_internal.h.
// Limits: script thread only; nothing here waits: servers and UDP objects keep block
// and total time-outs of 0.
#include "comm/network.h"
#include "comm/network_internal.h"

#include <cstdio>
#include <cstring>

#include "base/lverrors.h"
#include "runtime/objectuse.h"

// Opens TCP listening sockets and UDP sockets and keeps them as nodes in two lists of the network
// library. Creation resolves the host, binds or connects, and appends a node only once the socket
// works; removal goes through RemoveListed, which refuses objects in use. A UDP object's datagrams
// may be read ahead into a held queue shared with the network thread, so ReceiveUdpData takes from
// that queue first and reads the socket itself only when it is empty. The holds lock guards that
// queue and the fields both sides use.
static int FamilyOfProtocol(int protocol)
{
    return protocol == LV_IPV4 ? LV_FAMILY_IPV4 : protocol == LV_IPV6 ? LV_FAMILY_IPV6 : LV_FAMILY_ANY;
}

// ============================================================================
// Binding
// ============================================================================

// Binds *descriptor (made or remade per address family) to the first address of host
// and port that takes it. 0, a socket code, or a look-up code (*lookupError set).
static int TryBindAddresses(int *descriptor, int *family, const char *host, const char *port, int type,
                            int *lookupError)
{
    *lookupError = 0;
    lvResolvedAddress *list = nullptr;
    // A null name together with LV_RESOLVE_PASSIVE asks for the wildcard address, which is how "*"
    // binds to all interfaces. An empty port becomes "0", which lets the system choose one.
    const char *name = host && std::strcmp(host, "*") == 0 ? nullptr : host;
    int r = ResolveAddress(name, port && port[0] ? port : "0", *family, type, LV_RESOLVE_PASSIVE, &list);
    if (r) {
        *lookupError = r;
        return r;
    }
    // The answer when the list is empty. Otherwise the last failure is reported, since each
    // attempt overwrites it until one succeeds.
    int result = LV_SOCKERR_ADDRNOTAVAIL;
    for (lvResolvedAddress *a = list; a; a = a->next) {
        if (int made = SocketForAddress(descriptor, family, a, type)) {
            result = made;
            continue;
        }
        // Must come before the bind to have any effect. Datagram sockets do not get it.
        if (type == LV_SOCKET_STREAM) SetSocketReuseAddress(*descriptor);
        result = BindSocket(*descriptor, &a->address);
        if (result == 0) break;
    }
    FreeResolvedAddresses(list);
    return result;
}

// A listening socket. 0, ERR_MEM or ERR_SOCKET; *bindFailed tells a bind or listen
// failure apart from the others.
static int OpenListeningSocket(int family, const char *host, const char *port, int backlog, lvSocket **out,
                               int *bindFailed)
{
    *out = nullptr;
    *bindFailed = 0;
    lvSocket *s = nullptr;
    if (int r = NewSocketObject(family, &s)) return r;
    // With a fixed family the descriptor exists already; for LV_FAMILY_ANY it may still be -1 and
    // is made during binding.
    if (s->socket != -1) SetSocketReuseAddress(s->socket);
    int lookupError = 0;
    int r = TryBindAddresses(&s->socket, &s->family, host, port, LV_SOCKET_STREAM, &lookupError);
    if (r == 0) {
        r = ListenSocket(s->socket, backlog);
        if (r) lookupError = 0;
    }
    if (r) {
        // The socket object is released here on failure, so the caller gets either a listening
        // socket or nullptr. A look-up code and a socket code come from different text tables, and
        // lookupError tells which one applies.
        FreeSocketObject(s);
        *bindFailed = lookupError == 0;
        return SocketError(lookupError ? GetAddrInfoErrorText(lookupError) : GetShortSocketErrorText(r));
    }
    *out = s;
    return 0;
}

// ============================================================================
// Servers
// ============================================================================

static void FreeServerNode(lvNetworkNode *node)
{
    lvNetworkHooks *hooks = &GetNetworkLibrary()->hooks;
    // Callbacks registered for the node are cancelled while it still exists; afterwards its
    // payload, user data and memory go, the node itself last.
    hooks->CancelCallbacks(hooks->context, 14, node);
    FreeSocketObject((lvSocket *)node->payload);
    FreeNodeUserData(node);
    FreeMemory(node);
}

// Look-up and removal in one of the two lists.
static int FindListed(lvObjectHeader **head, lvObjectId id, int findError, lvNetworkNode **out)
{
    lvObjectHeader **at = FindNodeLink(head, id);
    if (!at) return NodeLookupError(id, findError);
    *out = (lvNetworkNode *)*at;
    return 0;
}

// The unlink step decides whether the object may go. On a nonzero code, such as ERR_OBJINUSE,
// nothing is freed, so the caller can report the error and try again later.
static int RemoveListed(lvObjectHeader **head, lvObjectId id, int findError, void (*freeNode)(lvNetworkNode *))
{
    lvObjectHeader **at = FindNodeLink(head, id);
    if (!at) return NodeLookupError(id, findError);
    lvNetworkNode *node = (lvNetworkNode *)*at;
    if (int code = UnlinkObjectForFree(head, &node->header)) return code;
    freeNode(node);
    return 0;
}

int FindServer(lvObjectId id, lvNetworkNode **out)
{
    return FindListed(&GetNetworkLibrary()->servers, id, ERR_FINDSERVER, out);
}

int RemoveServer(lvObjectId id)
{
    return RemoveListed(&GetNetworkLibrary()->servers, id, ERR_FINDSERVER, FreeServerNode);
}

// IPAUTO: a listening socket for each address of the host in turn; the last address
// decides, and only its socket is kept.
static int OpenAutoListeningSocket(const char *host, const char *port, int backlog, lvSocket **out)
{
    lvResolvedAddress *list = nullptr;
    const char *name = std::strcmp(host, "*") == 0 ? nullptr : host;
    int r = ResolveAddress(name, port, LV_FAMILY_ANY, LV_SOCKET_STREAM, LV_RESOLVE_PASSIVE, &list);
    if (r) return SocketError(GetAddrInfoErrorText(r));
    int result = SocketError(GetAddrInfoErrorText(LV_SOCKERR_HOST_NOTFOUND));
    lvSocket *kept = nullptr;
    // With addresses A and B: if A opens and B fails to bind, B's error is the result and A's
    // socket is closed. If A fails to bind and B opens, B is kept. A failure other than binding
    // ends the loop at once.
    for (lvResolvedAddress *a = list; a; a = a->next) {
        char text[64];
        // The numeric text pins OpenListeningSocket to this one address, where the host name could
        // resolve to another.
        if (int t = AddressToText(&a->address, text, sizeof text, nullptr)) {
            result = SocketError(GetAddrInfoErrorText(t));
            break;
        }
        lvSocket *s = nullptr;
        int bindFailed = 0;
        result = OpenListeningSocket(a->family, text, port, backlog, &s, &bindFailed);
        if (result == 0) {
            // The newer socket takes the place of the one kept so far, so at most one is open once
            // the loop has ended.
            FreeSocketObject(kept);
            kept = s;
        } else if (!bindFailed) {
            break;
        }
    }
    FreeResolvedAddresses(list);
    if (result) {
        FreeSocketObject(kept);
        return result;
    }
    *out = kept;
    return 0;
}

// Creates a server and lists it. The list owns the node, and out only lends it to the caller. The
// port is checked before an old server of the same number is touched, so a bad port leaves that
// server running.
int CreateNetworkServer(int number, int automatic, int port, const char *host, int backlog, int protocol,
                        lvNetworkNode **out)
{
    if (int r = StartNetwork()) return r;
    if (port < 0 || port > 65535) return ERR_WRONGUSAGE;
    lvNetworkLibrary *lib = GetNetworkLibrary();
    lvObjectId id = {automatic ? 0 : number, nullptr};
    // A number names one server at a time, so the old one goes first, which also frees its port
    // for the new bind. It stays gone even if opening the new one fails.
    if (!automatic && FindNodeLink(&lib->servers, id) && RemoveServer(id) == ERR_OBJINUSE) return ERR_OBJINUSE;
    if (!host) host = "*";
    // With LV_IPAUTO the "*" also becomes the IPv4 wildcard, so such a server listens on IPv4
    // unless a host is named.
    if (std::strcmp(host, "*") == 0) host = protocol == LV_IPV6 ? "::" : "0.0.0.0";
    char portText[16];
    std::snprintf(portText, sizeof portText, "%d", port);
    lvSocket *s = nullptr;
    int r;
    if (protocol != LV_IPAUTO) {
        int bindFailed = 0;
        r = OpenListeningSocket(FamilyOfProtocol(protocol), host, portText, backlog, &s, &bindFailed);
    } else {
        r = OpenAutoListeningSocket(host, portText, backlog, &s);
    }
    if (r) return r;
    // Zero time-outs keep accepting from waiting, since it runs in the event pass.
    s->timeout.block = s->timeout.total = 0;
    lvNetworkNode *node = NewNetworkNode(LV_NET_SERVER, id, automatic, s);
    if (!node) {
        // The node would have owned the socket; without a node it must be released here.
        FreeSocketObject(s);
        return ERR_MEM;
    }
    AppendNetworkNode(&lib->servers, node);
    if (out) *out = node;
    return 0;
}

// ============================================================================
// UDP objects
// ============================================================================

static int NewUdpSocket(int family, lvUdpSocket **out)
{
    *out = nullptr;
    // The socket is set to -1 right after allocation so that it reads as not open. For
    // LV_FAMILY_ANY it stays so until a bind, a connect or the first send learns the family.
    lvUdpSocket *u = (lvUdpSocket *)AllocMemory(sizeof(lvUdpSocket), 1);
    if (!u) return ERR_MEM;
    u->socket = -1;
    u->family = family;
    u->timeout = {-1, -1, 0};
    if (family != LV_FAMILY_ANY) {
        if (int r = CreateSocket(&u->socket, family, LV_SOCKET_DATAGRAM)) {
            FreeMemory(u);
            return SocketError(GetShortSocketErrorText(r));
        }
    }
    *out = u;
    return 0;
}

static void FreeUdpSocket(lvUdpSocket *u)
{
    if (!u) return;
    // The drain must let go of the socket before its held datagrams, handle and memory are
    // released; otherwise the network thread could still be using them.
    RemoveUdpDrain(u);
    FreeHeldDatagrams(u);
    CloseSocketHandle(&u->socket);
    FreeMemory(u);
}

static void FreeUdpNode(lvNetworkNode *node)
{
    lvNetworkHooks *hooks = &GetNetworkLibrary()->hooks;
    hooks->CancelCallbacks(hooks->context, 17, node);
    FreeUdpSocket((lvUdpSocket *)node->payload);
    FreeNodeUserData(node);
    FreeMemory(node);
}

int FindUdpObject(lvObjectId id, lvNetworkNode **out)
{
    return FindListed(&GetNetworkLibrary()->udpObjects, id, ERR_FINDUDPOBJECT, out);
}

int RemoveUdpObject(lvObjectId id)
{
    return RemoveListed(&GetNetworkLibrary()->udpObjects, id, ERR_FINDUDPOBJECT, FreeUdpNode);
}

int CreateUdpObject(int number, int automatic, int port, const char *host, int mode, int protocol,
                    lvNetworkNode **out)
{
    if (int r = StartNetwork()) return r;
    if (port < 0 || port > 65535) return ERR_WRONGUSAGE;
    if (mode != LV_UDPSERVER && mode != LV_UDPCLIENT && mode != LV_UDPNONE) return ERR_WRONGUSAGE;
    if (!host) host = "*";
    // A client needs one definite peer, so a missing host, which has become "*" by now, is
    // refused. This comes before an old object of the same number is removed.
    if (mode == LV_UDPCLIENT && std::strcmp(host, "*") == 0) return ERR_WRONGUSAGE;
    lvNetworkLibrary *lib = GetNetworkLibrary();
    lvObjectId id = {automatic ? 0 : number, nullptr};
    if (!automatic && FindNodeLink(&lib->udpObjects, id) && RemoveUdpObject(id) == ERR_OBJINUSE)
        return ERR_OBJINUSE;
    lvUdpSocket *u = nullptr;
    if (int r = NewUdpSocket(FamilyOfProtocol(protocol), &u)) return r;
    char portText[16];
    std::snprintf(portText, sizeof portText, "%d", port);
    int lookupError = 0, pollCode = 0, r = 0;
    if (mode == LV_UDPSERVER) {
        // LV_UDPNONE passes both branches with r at 0: nothing is bound or connected, and the
        // socket may still be -1.
        r = TryBindAddresses(&u->socket, &u->family, host, portText, LV_SOCKET_DATAGRAM, &lookupError);
    } else if (mode == LV_UDPCLIENT) {
        r = TryConnectAddresses(&u->socket, &u->family, host, portText, LV_SOCKET_DATAGRAM, lib->timeout,
                                &lookupError, &pollCode);
    }
    if (r) {
        FreeUdpSocket(u);
        // A requested quit is reported ahead of the poll, look-up and socket codes, because
        // stopping the wait can itself make the connect fail.
        if (mode == LV_UDPCLIENT && NetQuitRequested()) return ERR_USERABORT;
        if (pollCode) return pollCode;
        return SocketError(lookupError ? GetAddrInfoErrorText(lookupError) : GetShortSocketErrorText(r));
    }
    u->timeout.block = u->timeout.total = 0;
    // A burst of datagrams waits in the socket while the script is busy elsewhere.
    if (u->socket != -1) SetSocketReceiveBuffer(u->socket, LV_UDP_RECEIVE_BUFFER);
    lvNetworkNode *node = NewNetworkNode(LV_NET_UDPOBJECT, id, automatic, u);
    if (!node) {
        FreeUdpSocket(u);
        return ERR_MEM;
    }
    // UDP objects have no closed state and store their mode in this field; SendUdpData and
    // QueryObjectAddress read it back.
    node->closed = mode;
    AppendNetworkNode(&lib->udpObjects, node);
    // Comes last, when the node and socket are fully set up, because from here on the network
    // thread may read the socket.
    AddUdpDrain(u);
    if (out) *out = node;
    return 0;
}

int SendUdpData(lvObjectId id, const void *data, size_t length, const char *host, int port, size_t *sent)
{
    *sent = 0;
    if (length == 0) return ERR_WRONGUSAGE;
    lvNetworkNode *node = nullptr;
    if (int r = FindUdpObject(id, &node)) return r;
    lvUdpSocket *u = (lvUdpSocket *)node->payload;
    int r;
    // A client is connected, so host and port are ignored. Any other mode needs both with each
    // call.
    if (node->closed == LV_UDPCLIENT) {
        u->timeout.start = GetEpochSeconds(0);
        r = SendSocket(u->socket, data, length, sent, &u->timeout);
    } else {
        if (!host || port < 1 || port > 65535) return ERR_WRONGUSAGE;
        char portText[16];
        std::snprintf(portText, sizeof portText, "%d", port);
        lvResolvedAddress *list = nullptr;
        // The numeric flags allow only an address and port in digits, so a send never waits for a
        // name look-up.
        int lookup = ResolveAddress(host, portText, u->family, LV_SOCKET_DATAGRAM,
                                    LV_RESOLVE_NUMERICHOST | LV_RESOLVE_NUMERICSERV, &list);
        if (lookup) return SocketError(GetAddrInfoErrorText(lookup));
        // First send of an object without a socket. The first address whose family can be opened
        // decides the family, which later sends then use for resolving.
        if (u->socket == -1) {
            int made = LV_SOCKERR_AFNOSUPPORT, socket = -1;
            for (lvResolvedAddress *a = list; a && socket == -1; a = a->next) {
                made = CreateSocket(&socket, a->family, LV_SOCKET_DATAGRAM);
                if (made == 0) u->family = a->family;
            }
            if (socket == -1) {
                FreeResolvedAddresses(list);
                return SocketError(GetShortSocketErrorText(made));
            }
            SetSocketReceiveBuffer(socket, LV_UDP_RECEIVE_BUFFER);  // the replies may come in a burst too
            // The object has been listed for draining since creation, so the network thread may
            // look at this field at any moment. The socket is fully prepared before it is stored
            // under the lock, and the drain is told once the lock is free.
            LockUdpHolds();
            u->socket = socket;
            UnlockUdpHolds();
            NoteUdpDrainChanged();
        }
        u->timeout.start = GetEpochSeconds(0);
        r = SendSocketTo(u->socket, data, length, sent, &list->address, &u->timeout);
        FreeResolvedAddresses(list);
    }
    if (r == 0) return 0;
    if (r == -2) return SocketError("connection refused");
    return SocketError(GetShortSocketErrorText(r));
}

// Takes one datagram. On success, out->data points into the object's own buffer, so the next
// receive overwrites it and removing the object ends it.
int ReceiveUdpData(lvObjectId id, int maximum, lvUdpDatagram *out)
{
    *out = lvUdpDatagram{nullptr, 0, "", 0};
    lvNetworkNode *node = nullptr;
    if (int r = FindUdpObject(id, &node)) return r;
    // A maximum below 1 would read the datagram into nothing and lose it.
    if (maximum < 1) return ERR_WRONGUSAGE;
    lvUdpSocket *u = (lvUdpSocket *)node->payload;
    u->timeout.start = GetEpochSeconds(0);
    // The caller's maximum is capped by the object's buffer: 100 reads up to 100 bytes, while
    // anything above LV_NET_BUFFER_SIZE reads up to that size.
    size_t size = maximum < LV_NET_BUFFER_SIZE ? (size_t)maximum : (size_t)LV_NET_BUFFER_SIZE;
    size_t received = 0;
    lvSockAddr from = {};
    int r = 0;
    LockUdpHolds();
    bool held = TakeHeldDatagram(u, u->data, size, &received, &from);
    if (held) {
        // Taking one makes room to read on, so a burst keeps moving while the handlers run.
        if (node->dataWaiting > 0) node->dataWaiting--;  // the oldest are the announced ones
        // When the network thread is running it refills the queue itself; otherwise this call has
        // to.
        if (!UdpDrainRunning()) ReadAheadDatagrams(u, LV_UDP_READ_AHEAD);
    } else {
        // The network thread leaves the socket alone until the read is done: nothing it
        // took could come before this read's datagram, and the read holds no lock that
        // the draining of the other sockets needs.
        u->scriptReading = 1;
    }
    UnlockUdpHolds();
    if (!held) {
        r = ReceiveSocketFrom(u->socket, u->data, size, &received, &from, &u->timeout);
        // The queue was empty and the socket has just been read directly, so no announced datagram
        // is left to count.
        node->dataWaiting = 0;
        LockUdpHolds();
        u->scriptReading = 0;
        // A drain pass that was put off during the read is noted here. The flag is cleared under
        // the lock and the notice is sent after it, so the read cannot leave the drain waiting for
        // good.
        bool deferred = u->drainDeferred;
        u->drainDeferred = 0;
        UnlockUdpHolds();
        if (deferred) NoteUdpDrainChanged();
    }
    // Nothing had arrived. That is success with length 0 and an empty host; an empty datagram also
    // has length 0 but carries its sender's host and port.
    if (r == -1) {
        node->dataWaiting = 0;
        out->data = u->data;
        return 0;
    }
    if (r == -2) return SocketError("connection refused");
    if (r) return SocketError(GetShortSocketErrorText(r));
    if (int t = AddressToText(&from, out->host, sizeof out->host, &out->port)) {
        out->host[0] = 0;
        out->port = 0;
        return SocketError(GetAddrInfoErrorText(t));
    }
    out->data = u->data;
    out->length = received;
    return 0;
}

void FreeServerAndUdpLists(void)
{
    // The network thread has to stop before the sockets it reads are closed. Nodes are then freed
    // without the in-use check that RemoveListed makes, so this suits only the library's shutdown.
    StopUdpDrain();
    lvNetworkLibrary *lib = GetNetworkLibrary();
    for (lvObjectHeader *node = lib->servers, *next; node; node = next) {
        next = node->next;
        FreeServerNode((lvNetworkNode *)node);
    }
    lib->servers = nullptr;
    for (lvObjectHeader *node = lib->udpObjects, *next; node; node = next) {
        next = node->next;
        FreeUdpNode((lvNetworkNode *)node);
    }
    lib->udpObjects = nullptr;
}

// sockets.cpp - sockets on Linux: creation, bounded connects, accept, sends and
// receives that wait with poll(), look-ups, the interface list, and the texts of the
// result codes.
//
// errno and getaddrinfo results are mapped to the socket codes of
// lvplatform_sockets.h here, at the boundary, so the network library's texts and
// decisions need no knowledge of the system's numbers.
// Depends on: platform/lvplatform.h (allocator, clock, text formatting).
#include "platform/lvplatform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// ============================================================================
// Codes
// ============================================================================

int MapSocketErrno(int error)
{
    // Several errno values share one library code: EACCES with EPERM, EMFILE with ENFILE, ENOTSOCK
    // with EBADF, ECONNRESET with EPIPE. A caller can't tell the members of such a pair apart
    // afterwards. EWOULDBLOCK has no label of its own because on Linux it is the same number as
    // EAGAIN, and a second label would not compile.
    switch (error) {
    case EINTR: return LV_SOCKERR_INTR;
    case EACCES:
    case EPERM: return LV_SOCKERR_ACCES;
    case EFAULT: return LV_SOCKERR_FAULT;
    case EINVAL: return LV_SOCKERR_INVAL;
    case EMFILE:
    case ENFILE: return LV_SOCKERR_MFILE;
    case EAGAIN: return LV_SOCKERR_WOULDBLOCK;
    case EINPROGRESS: return LV_SOCKERR_INPROGRESS;
    case EALREADY: return LV_SOCKERR_ALREADY;
    case ENOTSOCK:
    case EBADF: return LV_SOCKERR_NOTSOCK;
    case EDESTADDRREQ: return LV_SOCKERR_DESTADDRREQ;
    case EMSGSIZE: return LV_SOCKERR_MSGSIZE;
    case EPROTOTYPE: return LV_SOCKERR_PROTOTYPE;
    case ENOPROTOOPT: return LV_SOCKERR_NOPROTOOPT;
    case EPROTONOSUPPORT: return LV_SOCKERR_PROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return LV_SOCKERR_SOCKTNOSUPPORT;
    case EOPNOTSUPP: return LV_SOCKERR_OPNOTSUPP;
    case EPFNOSUPPORT: return LV_SOCKERR_PFNOSUPPORT;
    case EAFNOSUPPORT: return LV_SOCKERR_AFNOSUPPORT;
    case EADDRINUSE: return LV_SOCKERR_ADDRINUSE;
    case EADDRNOTAVAIL: return LV_SOCKERR_ADDRNOTAVAIL;
    case ENETDOWN: return LV_SOCKERR_NETDOWN;
    case ENETUNREACH: return LV_SOCKERR_NETUNREACH;
    case ENETRESET: return LV_SOCKERR_NETRESET;
    case ECONNABORTED: return LV_SOCKERR_CONNABORTED;
    case ECONNRESET:
    case EPIPE: return LV_SOCKERR_CONNRESET;
    case ENOBUFS: return LV_SOCKERR_NOBUFS;
    case EISCONN: return LV_SOCKERR_ISCONN;
    case ENOTCONN: return LV_SOCKERR_NOTCONN;
    case ESHUTDOWN: return LV_SOCKERR_SHUTDOWN;
    case ETIMEDOUT: return LV_SOCKERR_TIMEDOUT;
    case ECONNREFUSED: return LV_SOCKERR_CONNREFUSED;
    case EHOSTDOWN: return LV_SOCKERR_HOSTDOWN;
    case EHOSTUNREACH: return LV_SOCKERR_HOSTUNREACH;
    // An errno value without a row keeps its number as an offset from LV_SOCKERR_ERRNO_BASE, and
    // GetSystemErrorText subtracts the base again to fetch the system's text. Zero or a negative
    // value gives the bare base.
    default: return error > 0 ? LV_SOCKERR_ERRNO_BASE + error : LV_SOCKERR_ERRNO_BASE;
    }
}

// Takes the result of getaddrinfo or getnameinfo and must run straight after that call, because
// EAI_SYSTEM sends it to errno for the real cause.
int MapAddrInfoError(int error)
{
    switch (error) {
    case 0: return 0;
    case EAI_NONAME: return LV_SOCKERR_HOST_NOTFOUND;
#ifdef EAI_NODATA
    // This code and EAI_ADDRFAMILY are extensions that some C library headers leave out, hence the
    // guards. Both tell the caller that the name exists without a usable address.
    case EAI_NODATA: return LV_SOCKERR_HOST_NODATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return LV_SOCKERR_HOST_NODATA;
#endif
    case EAI_AGAIN: return LV_SOCKERR_HOST_TRYAGAIN;
    case EAI_FAIL: return LV_SOCKERR_HOST_NORECOVERY;
    case EAI_MEMORY: return LV_SOCKERR_LOOKUP_MEMORY;
    case EAI_BADFLAGS: return LV_SOCKERR_INVAL;
    case EAI_SOCKTYPE: return LV_SOCKERR_SOCKTNOSUPPORT;
    case EAI_FAMILY: return LV_SOCKERR_AFNOSUPPORT;
    case EAI_SERVICE: return LV_SOCKERR_TYPENOTFOUND;
    case EAI_SYSTEM: return MapSocketErrno(errno);
    // glibc's EAI codes are negative, so the magnitude is added to the base: EAI_OVERFLOW, -12
    // there, becomes LV_SOCKERR_EAI_BASE + 12. GetSystemErrorText turns that back into -12 for
    // gai_strerror.
    default: return LV_SOCKERR_EAI_BASE + (error < 0 ? -error : error);
    }
}

// Call this before anything else that may set errno, such as close or an allocation; otherwise it
// maps the wrong failure.
static int LastSocketError(void)
{
    return MapSocketErrno(errno);
}

// ============================================================================
// Texts
// ============================================================================

struct lvCodeText {
    int code;
    const char *text;
};

// The general wording, and the last table asked: GetShortSocketErrorText and GetAddrInfoErrorText
// look in their own tables first and fall back to this one for codes they don't list.
static const lvCodeText socketTexts[] = {
    {10004, "Interrupted function call"}, {10013, "permission denied"}, {10014, "Bad address"},
    {10022, "Invalid argument"}, {10024, "Too many open files"}, {10035, "Resource temporarily unavailable"},
    {10036, "Operation now in progress"}, {10037, "Operation already in progress"},
    {10038, "Socket operation on nonsocket"}, {10039, "Destination address required"},
    {10040, "Message too long"}, {10041, "Protocol wrong type for socket"}, {10042, "Bad protocol option"},
    {10043, "Protocol not supported"}, {10044, "ai_socktype not supported"}, {10045, "Operation not supported"},
    {10046, "Protocol family not supported"}, {10047, "ai_family not supported"},
    {10048, "address already in use"}, {10049, "Cannot assign requested address"}, {10050, "Network is down"},
    {10051, "Network is unreachable"}, {10052, "Network dropped connection on reset"},
    {10053, "Software caused connection abort"}, {10054, "closed"}, {10055, "No buffer space available"},
    {10056, "already connected"}, {10057, "Socket is not connected"}, {10058, "Cannot send after socket shutdown"},
    {10060, "timeout"}, {10061, "connection refused"}, {10064, "Host is down"}, {10065, "No route to host"},
    {10067, "Too many processes"}, {10091, "Network subsystem is unavailable"},
    {10092, "Winsock.dll version out of range"}, {10093, "Successful WSAStartup not yet performed"},
    {10101, "Graceful shutdown in progress"}, {11001, "host not found"}, {11002, "Nonauthoritative host not found"},
    {11003, "non-recoverable failure in name resolution"}, {11004, "Valid name, no data record of requested type"},
};

// Rows here win over socketTexts in GetShortSocketErrorText. Code 10053 reads "closed" through
// this table but "Software caused connection abort" through GetSocketErrorText.
static const lvCodeText shortTexts[] = {
    {10013, "permission denied"}, {10048, "address already in use"}, {10053, "closed"}, {10054, "closed"},
    {10056, "already connected"}, {10060, "timeout"}, {10061, "connection refused"},
};

// Wording for failed look-ups. The same code can read differently here: 10022 is "invalid value
// for ai_flags" in this table and "Invalid argument" in socketTexts.
static const lvCodeText addrInfoTexts[] = {
    {8, "memory allocation failure"}, {10022, "invalid value for ai_flags"}, {10044, "ai_socktype not supported"},
    {10047, "ai_family not supported"}, {10109, "service not supported for socket type"},
    {11001, "host or service not provided, or not known"}, {11002, "temporary failure in name resolution"},
    {11003, "non-recoverable failure in name resolution"},
};

// The array is taken by reference so that its length N comes with it and a row added to a table
// needs no count changed. A miss gives nullptr, which callers use to go on to their next source;
// the found text is a literal that nobody frees.
template <size_t N>
static const char *FindCodeText(const lvCodeText (&table)[N], int code)
{
    for (const lvCodeText &row : table)
        if (row.code == code) return row.text;
    return nullptr;
}

const char *GetSystemErrorText(int code)
{
    // The result may point into this buffer, so it holds until the same thread asks for another
    // text. Being per thread, it can't be overwritten by a call on a different one.
    static thread_local char text[256];
    // The look-up range is tested before the errno range because it has to lie above it: with the
    // tests swapped, a look-up code would also pass the errno test and be given to strerror_r as a
    // meaningless number. A code below both bases is taken as a plain errno value.
    if (code >= LV_SOCKERR_EAI_BASE) return gai_strerror(-(code - LV_SOCKERR_EAI_BASE));
    if (code >= LV_SOCKERR_ERRNO_BASE) code -= LV_SOCKERR_ERRNO_BASE;
    // The GNU strerror_r may return its own static text instead of filling the buffer.
    const char *message = strerror_r(code, text, sizeof text);
    return message ? message : "Unknown error";
}

// Texts of the results of 0 and below.
static const char *CoreSocketText(int code)
{
    // The waiting functions below return these small negatives themselves: -1 when the time ran
    // out, -2 for a closed or negative descriptor. Others, such as the -3 of ConnectSocket, get
    // the vague text, and 0 gives an empty string.
    if (code == -2) return "closed";
    if (code == -1) return "timeout";
    return code < 0 ? "unknown error" : "";
}

const char *GetSocketErrorText(int code)
{
    if (const char *text = FindCodeText(socketTexts, code)) return text;
    if (code >= LV_SOCKERR_ERRNO_BASE) return GetSystemErrorText(code);
    return "Unknown error";
}

const char *GetShortSocketErrorText(int code)
{
    // Results of 0 and below must leave here, since none of the tables has a row for them.
    if (code <= 0) return CoreSocketText(code);
    if (const char *text = FindCodeText(shortTexts, code)) return text;
    return GetSocketErrorText(code);
}

const char *GetHostErrorText(int code)
{
    // This result is worded before the shared tables are asked, so a change in them can't alter
    // the message for an unknown host.
    if (code == LV_SOCKERR_HOST_NOTFOUND) return "host not found";
    return GetShortSocketErrorText(code);
}

const char *GetAddrInfoErrorText(int code)
{
    // Success is an empty string, not nullptr, so the result can be printed without a check.
    if (code == 0) return "";
    if (const char *text = FindCodeText(addrInfoTexts, code)) return text;
    if (code >= LV_SOCKERR_ERRNO_BASE) return GetSystemErrorText(code);
    return GetSocketErrorText(code);
}

// ============================================================================
// Start, sockets and waits
// ============================================================================

int InitNetwork(void)
{
    return 1;  // SIGPIPE is ignored process-wide by InitPlatform; sends add MSG_NOSIGNAL too
}

int ExitNetwork(void)
{
    return 1;
}

static int SystemFamily(int family)
{
    // A family that is neither of the two becomes AF_UNSPEC. For SystemResolve that means
    // addresses of both kinds; for CreateSocket it makes socket() fail, and the caller gets the
    // mapped error.
    return family == LV_FAMILY_IPV6 ? AF_INET6 : family == LV_FAMILY_IPV4 ? AF_INET : AF_UNSPEC;
}

static int LibraryFamily(int family)
{
    // Not an exact inverse of SystemFamily: unspecified comes back as 0, and a family the library
    // has no code for comes back as 3.
    return family == AF_INET ? LV_FAMILY_IPV4 : family == AF_INET6 ? LV_FAMILY_IPV6 : family == AF_UNSPEC ? 0 : 3;
}

int CreateSocket(int *socketOut, int family, int type)
{
    // The functions below try the call first and wait in poll() when it would block, so the
    // descriptor must be non-blocking; a blocking one would sit in recv or accept past its
    // timeout. Setting close-on-exec in the same call leaves no gap in which another thread could
    // start a child that inherits the socket.
    int kind = (type == LV_SOCKET_DATAGRAM ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
    int fd = socket(SystemFamily(family), kind, 0);
    *socketOut = fd;
    // The caller's variable already holds -1 at this point, which CloseSocketHandle accepts as
    // nothing to close.
    if (fd < 0) return LastSocketError();
    // Keeps an IPv6 socket from taking IPv4 traffic as well, so that a separate IPv4 socket can be
    // bound to the same port. It has to be set before the bind.
    if (family == LV_FAMILY_IPV6) {
        int on = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    return 0;
}

void CloseSocketHandle(int *socket)
{
    // The handle is set to -1 after closing, which makes a second call harmless. Without that, the
    // repeat could close an unrelated descriptor that had since been given the same number.
    if (*socket == -1) return;
    close(*socket);
    *socket = -1;
}

int SetSocketReceiveBuffer(int socket, int bytes)
{
    // Privileged processes may pass the system's cap, as native servers do; others get
    // what the cap allows.
    if (setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) return 0;
    // The failure of the first, privileged attempt is dropped, since it is the normal case for an
    // ordinary process. Just the outcome of this one is reported.
    return setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0 ? 0 : LastSocketError();
}

int SetSocketReuseAddress(int socket)
{
    // Has to be called before BindSocket to help it: Linux then accepts a local port whose earlier
    // connections are still in TIME_WAIT.
    int on = 1;
    return setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : LastSocketError();
}

int BindSocket(int socket, const lvSockAddr *address)
{
    // The data bytes of an lvSockAddr are a complete system sockaddr, family field included, so
    // they are passed on without conversion. The length must be that of the real address, not the
    // capacity of the array.
    return bind(socket, reinterpret_cast<const sockaddr *>(address->data), address->length) == 0 ? 0
                                                                                                : LastSocketError();
}

int ListenSocket(int socket, int backlog)
{
    return listen(socket, backlog) == 0 ? 0 : LastSocketError();
}

// Seconds that the next wait may take, or -1 for no limit. A negative block or total switches that
// limit off: block bounds a single wait, total the whole operation counted from start. With block
// 5, total 10, start at 100 and the clock at 107, the rest is 3 and the result is 3; at 102 the
// rest is 8 and block decides, giving 5.
double RemainingTimeout(const lvSocketTimeout *timeout)
{
    if (timeout->block < 0 && timeout->total < 0) return -1;
    double rest = 0;
    if (timeout->total >= 0) {
        rest = timeout->total - (GetEpochSeconds(0) - timeout->start);
        // An overrun must become 0, because a negative result would be read as "wait without
        // limit".
        if (rest < 0) rest = 0;
    }
    if (timeout->block < 0) return rest;
    if (timeout->total < 0) return timeout->block;
    return timeout->block < rest ? timeout->block : rest;
}

// poll() of one descriptor; EINTR restarts with the same limit (a stop request is seen
// by the caller's loop, whose waits are short).
static int PollOne(int socket, short events, int milliseconds, short *revents)
{
    pollfd entry = {socket, events, 0};
    for (;;) {
        int n = poll(&entry, 1, milliseconds);
        // On a timeout the events are cleared. On failure they are left alone and errno is
        // untouched, so the caller can still pass it to LastSocketError.
        if (n >= 0) {
            *revents = n ? entry.revents : 0;
            return n;
        }
        if (errno != EINTR) return -1;
    }
}

// Returns 0 when the caller should try its call again, -1 when the time is up, or a positive
// socket code. Bit 1 of flags waits for reading, bit 2 for writing, and 3 for either.
int WaitSocketReady(int socket, int flags, const lvSocketTimeout *timeout)
{
    // A block of 0 means not to wait at all. Callers have already tried their operation once
    // before coming here, so data that was ready has been delivered and -1 is a true "not now".
    if (timeout->block == 0) return -1;
    double seconds = RemainingTimeout(timeout);
    // 0.25 s becomes 250 ms. The cap is the largest int: converting a bigger double, from a
    // timeout of many days, would be undefined.
    int milliseconds = seconds < 0 ? -1 : (int)std::fmin(seconds * 1000.0, 2147483647.0);
    short events = (flags & 1 ? POLLIN : 0) | (flags & 2 ? POLLOUT : 0);
    short revents = 0;
    int n = PollOne(socket, events, milliseconds, &revents);
    if (n < 0) return LastSocketError();
    // Error and hang-up events count as ready too. The caller's repeated call then collects the
    // actual error, so it isn't decoded here.
    return n == 0 ? -1 : 0;
}

void PauseForSocket(int socket, int flags, int milliseconds)
{
    // Without a descriptor there is nothing to poll, yet the caller still expects the pause, so
    // the time is slept instead.
    if (socket < 0) {
        SleepMilliseconds((uint32_t)milliseconds);
        return;
    }
    short revents = 0;
    // Writing takes precedence here: flags of 3 watch for POLLOUT alone, unlike in
    // WaitSocketReady. The outcome is not passed on, so the caller has to try its operation to
    // learn whether anything changed.
    PollOne(socket, (flags & 2) ? POLLOUT : POLLIN, milliseconds, &revents);
}

static int PendingSocketError(int socket)
{
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it in the kernel. Ask once per attempt and keep the answer, as
    // a second call would report 0.
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return LastSocketError();
    return error > 0 ? MapSocketErrno(error) : 0;
}

// Returns 0 when connected, -1 when the time ran out or pollEvents asked to stop, -2 for a
// negative descriptor, -3 for a hang-up without an error code, or a positive socket code. The
// descriptor stays open on failure, so closing it remains the caller's job.
int ConnectSocket(int socket, const lvSockAddr *address, uint32_t milliseconds, lvSocketPollFunction pollEvents,
                  void *context, int *pollResult)
{
    if (pollResult) *pollResult = 0;
    if (socket < 0) return -2;
    if (connect(socket, reinterpret_cast<const sockaddr *>(address->data), address->length) == 0) return 0;
    // These results leave the attempt open and lead to the waiting loop. An interrupted connect
    // carries on in the background, so it is waited for and not issued again.
    if (errno != EINPROGRESS && errno != EAGAIN && errno != EINTR) return LastSocketError();
    double start = GetEpochSeconds(0);
    for (;;) {
        if (pollEvents) {
            int code = pollEvents(context);
            if (code) {
                // This code is what separates the two meanings of -1: it is non-zero after a stop
                // by pollEvents and still 0 after a timeout.
                if (pollResult) *pollResult = code;
                return -1;
            }
        }
        short revents = 0;
        // The wait is cut into slices of 10 ms so that pollEvents gets its turn throughout a long
        // connect.
        int n = PollOne(socket, POLLOUT, 10, &revents);
        if (n < 0) return LastSocketError();
        if (n == 0) {
            // Time is compared after an empty slice, so a limit of 0 still allows one slice of
            // about 10 ms. With a limit of 25, the slices end near 10, 20 and 30 ms, and the third
            // gives up.
            if ((GetEpochSeconds(0) - start) * 1000.0 > (double)milliseconds) return -1;
            continue;
        }
        // Linux reports a failed connect as writable too: SO_ERROR settles it.
        int error = PendingSocketError(socket);
        if (error) return error;
        // No error is recorded, but the connection is already gone. CoreSocketText has no special
        // wording for -3.
        if (revents & (POLLERR | POLLHUP)) return -3;
        return 0;
    }
}

int AcceptSocket(int socket, int *accepted, lvSockAddr *address, const lvSocketTimeout *timeout)
{
    *accepted = -1;
    if (socket < 0) return -2;
    for (;;) {
        sockaddr_storage storage;
        socklen_t length = sizeof storage;
        // On Linux an accepted socket does not inherit the non-blocking mode of its listener, so
        // both flags are asked for again here; the receive and send loops rely on the first.
        int fd = accept4(socket, reinterpret_cast<sockaddr *>(&storage), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            *accepted = fd;
            if (address) {
                // The length is cut to what lvSockAddr can hold, which keeps the copy inside its
                // array.
                address->length = length <= sizeof address->data ? length : (uint32_t)sizeof address->data;
                std::memcpy(address->data, &storage, address->length);
            }
            return 0;
        }
        if (errno == EINTR) continue;
        // ECONNABORTED means that a queued client left before it was accepted. That says nothing
        // about the listener, so it is handled like an empty queue and the next client is waited
        // for.
        if (errno != EAGAIN && errno != ECONNABORTED) return LastSocketError();
        int wait = WaitSocketReady(socket, 1, timeout);
        if (wait) return wait;
    }
}

// Makes one successful send, not a full transfer. If the kernel takes 4096 of 100000 bytes, sent
// is 4096 and the result 0, and the caller sends the rest itself. A null destination means the
// socket is already connected.
static int SendLoop(int socket, const void *data, size_t length, size_t *sent, const sockaddr *to,
                    socklen_t toLength, const lvSocketTimeout *timeout)
{
    *sent = 0;
    if (socket < 0) return -2;
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, which maps to the same code as a
        // reset, where SIGPIPE would otherwise be raised.
        ssize_t n = to ? sendto(socket, data, length, MSG_NOSIGNAL, to, toLength)
                       : send(socket, data, length, MSG_NOSIGNAL);
        // Zero counts as success just when nothing was to be sent, as with an empty datagram. For
        // a non-empty buffer it is treated as no progress and leads to another wait.
        if (n >= 0 && (n > 0 || length == 0)) {
            *sent = (size_t)n;
            return 0;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return LastSocketError();
        int wait = WaitSocketReady(socket, 2, timeout);
        if (wait) return wait;
    }
}

int SendSocket(int socket, const void *data, size_t length, size_t *sent, const lvSocketTimeout *timeout)
{
    return SendLoop(socket, data, length, sent, nullptr, 0, timeout);
}

int SendSocketTo(int socket, const void *data, size_t length, size_t *sent, const lvSockAddr *address,
                 const lvSocketTimeout *timeout)
{
    return SendLoop(socket, data, length, sent, reinterpret_cast<const sockaddr *>(address->data),
                    address->length, timeout);
}

int ReceiveSocket(int socket, void *buffer, size_t size, size_t *received, const lvSocketTimeout *timeout)
{
    *received = 0;
    if (socket < 0) return -2;
    // Counted per call, so each new receive tolerates one reset again. With a block of 0 the wait
    // that follows ends at once, and that first reset reaches the caller as -1.
    int resets = 0;
    for (;;) {
        ssize_t n = recv(socket, buffer, size, 0);
        if (n > 0) {
            *received = (size_t)n;
            return 0;
        }
        // Zero bytes is the end of the stream. The size passed in must be positive, because a read
        // into an empty buffer also gives 0 and would look like a closed connection.
        if (n == 0) return -2;
        if (errno == EINTR) continue;
        if (errno == ECONNRESET && resets++ == 0) {
            // One reset is waited out like a would-block; a second is the answer.
        } else if (errno != EAGAIN) {
            return LastSocketError();
        }
        int wait = WaitSocketReady(socket, 1, timeout);
        if (wait) return wait;
    }
}

int ReceiveSocketFrom(int socket, void *buffer, size_t size, size_t *received, lvSockAddr *from,
                      const lvSocketTimeout *timeout)
{
    *received = 0;
    if (socket < 0) return -2;
    for (;;) {
        sockaddr_storage storage;
        socklen_t length = sizeof storage;
        ssize_t n = recvfrom(socket, buffer, size, 0, reinterpret_cast<sockaddr *>(&storage), &length);
        // Zero is a success here, unlike in ReceiveSocket: a datagram may be empty, and its sender
        // is still reported.
        if (n >= 0) {
            *received = (size_t)n;
            if (from) {
                from->length = length <= sizeof from->data ? length : (uint32_t)sizeof from->data;
                std::memcpy(from->data, &storage, from->length);
            }
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return LastSocketError();
        int wait = WaitSocketReady(socket, 1, timeout);
        if (wait) return wait;
    }
}

// Fills up to count slots in one system call without waiting. Returns how many were filled, 0 when
// nothing is queued, or -1 for bad arguments or an error; that -1 is not the timeout of the other
// receive functions.
int ReceiveSocketBatch(int socket, lvDatagramSlot *slots, int count)
{
    if (socket < 0 || count <= 0) return -1;
    enum { kMost = 64 };
    // The cap bounds the arrays on the stack. A caller with more slots gets at most 64 filled and
    // can call again for the rest.
    if (count > kMost) count = kMost;
    mmsghdr messages[kMost];
    iovec vectors[kMost];
    sockaddr_storage senders[kMost];
    std::memset(messages, 0, sizeof(mmsghdr) * (size_t)count);
    for (int i = 0; i < count; i++) {
        // The kernel writes straight into the caller's buffers, so no payload is copied
        // afterwards; buffer and size must be set in each slot before the call.
        vectors[i] = {slots[i].buffer, slots[i].size};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
    }
    int n;
    do n = recvmmsg(socket, messages, (unsigned)count, MSG_DONTWAIT, nullptr);
    while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    // Slots from n onwards are left as they were, possibly with results of an earlier batch, so
    // callers must stop at the returned count.
    for (int i = 0; i < n; i++) {
        size_t got = messages[i].msg_len;
        slots[i].received = got < slots[i].size ? got : slots[i].size;
        socklen_t length = messages[i].msg_hdr.msg_namelen;
        lvSockAddr &from = slots[i].from;
        from.length = length <= sizeof from.data ? length : (uint32_t)sizeof from.data;
        std::memcpy(from.data, &senders[i], from.length);
    }
    return n;
}

// Tells whether a receive would find something, without taking it: 0 for yes, -2 for a closed
// stream or a negative descriptor, -1 for a timeout, or a positive socket code.
int PeekSocket(int socket, const lvSocketTimeout *timeout, int datagram)
{
    if (socket < 0) return -2;
    for (;;) {
        char byte;
        ssize_t n;
        if (datagram) {
            // MSG_TRUNC makes any datagram, of zero bytes too, count as waiting.
            iovec vector = {&byte, 1};
            msghdr message = {};
            message.msg_iov = &vector;
            message.msg_iovlen = 1;
            n = recvmsg(socket, &message, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
            if (n >= 0) return 0;
        } else {
            n = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0) return 0;
            // End of stream applies to this branch alone; the datagram branch accepts a result of
            // 0 as a waiting empty datagram.
            if (n == 0) return -2;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return LastSocketError();
        int wait = WaitSocketReady(socket, 1, timeout);
        if (wait) return wait;
    }
}

int GetSocketAddress(int socket, int peer, lvSockAddr *address)
{
    // Reported as a positive code, not the -2 of the send and receive functions, so the caller
    // gets the "nonsocket" kind of error.
    if (socket < 0) return LV_SOCKERR_NOTSOCK;
    sockaddr_storage storage;
    socklen_t length = sizeof storage;
    int r = peer ? getpeername(socket, reinterpret_cast<sockaddr *>(&storage), &length)
                 : getsockname(socket, reinterpret_cast<sockaddr *>(&storage), &length);
    if (r != 0) return LastSocketError();
    address->length = length <= sizeof address->data ? length : (uint32_t)sizeof address->data;
    std::memcpy(address->data, &storage, address->length);
    return 0;
}

// ============================================================================
// Names
// ============================================================================

static struct {
    std::vector<lvResolverEntry> rows;
    // Kept apart from rows because an installed but empty table has a meaning: names other than
    // localhost are then not found, and the system is not asked about them.
    int installed;
} resolverSeam;

// A null rows removes the table and brings back system look-ups. The rows are copied, so the array
// may go afterwards, but strings that a row merely points to must outlive the table. There is no
// lock: a look-up running on another thread would be walking the vector while it changes.
void SetResolverTable(const lvResolverEntry *rows, int count)
{
    resolverSeam.rows.clear();
    resolverSeam.installed = rows != nullptr;
    for (int i = 0; rows && i < count; i++) resolverSeam.rows.push_back(rows[i]);
}

// The system's getaddrinfo into the library's list (appended at *tail).
static int SystemResolve(const char *host, const char *port, int family, int type, int flags,
                         lvResolvedAddress ***tail)
{
    addrinfo hints = {};
    hints.ai_family = SystemFamily(family);
    // With neither type given, the hint is 0 and getaddrinfo may list the same address once for
    // each socket type.
    hints.ai_socktype = type == LV_SOCKET_DATAGRAM ? SOCK_DGRAM : type == LV_SOCKET_STREAM ? SOCK_STREAM : 0;
    hints.ai_flags = (flags & LV_RESOLVE_PASSIVE ? AI_PASSIVE : 0) |
                     (flags & LV_RESOLVE_NUMERICHOST ? AI_NUMERICHOST : 0) |
                     (flags & LV_RESOLVE_NUMERICSERV ? AI_NUMERICSERV : 0);
    addrinfo *found = nullptr;
    // getaddrinfo rejects a call in which both host and service are null. Substituting "0" for an
    // empty port lets a null host through, as a listener on the local machine needs.
    int r = getaddrinfo(host, port && port[0] ? port : "0", &hints, &found);
    if (r) return MapAddrInfoError(r);
    for (addrinfo *a = found; a; a = a->ai_next) {
        // The next pointer isn't set in this loop, yet walking the list needs a null at its end,
        // so the block has to come back zeroed.
        auto *node = (lvResolvedAddress *)AllocMemory(sizeof(lvResolvedAddress), 1);
        if (!node) {
            freeaddrinfo(found);
            // Nodes appended so far stay linked in the caller's list; ResolveAddress frees them
            // when it returns the error.
            return LV_SOCKERR_LOOKUP_MEMORY;
        }
        node->family = LibraryFamily(a->ai_family);
        node->type = a->ai_socktype == SOCK_DGRAM ? LV_SOCKET_DATAGRAM : LV_SOCKET_STREAM;
        // An address too long for the array is given length 0 and copied not at all, since a cut
        // address would be misleading.
        node->address.length = a->ai_addrlen <= sizeof node->address.data ? a->ai_addrlen : 0;
        std::memcpy(node->address.data, a->ai_addr, node->address.length);
        **tail = node;
        *tail = &node->next;
    }
    freeaddrinfo(found);
    return 0;
}

static bool IsLocalName(const char *host)
{
    return strcasecmp(host, "localhost") == 0;
}

int ResolveAddress(const char *host, const char *port, int family, int type, int flags, lvResolvedAddress **list)
{
    *list = nullptr;
    lvResolvedAddress **tail = list;
    int r = 0;
    // With no table installed the system answers everything. With one, a null host and localhost
    // still go to the system, and other names are tried first as numeric addresses, then in the
    // table. On success the caller owns the list and releases it with FreeResolvedAddresses.
    if (!resolverSeam.installed || !host || IsLocalName(host)) {
        r = SystemResolve(host, port, family, type, flags, &tail);
    } else if (SystemResolve(host, port, family, type, flags | LV_RESOLVE_NUMERICHOST, &tail) == 0) {
        r = 0;
    } else if (flags & LV_RESOLVE_NUMERICHOST) {
        // The caller allowed numeric hosts alone, so the table of names must not be searched.
        r = LV_SOCKERR_HOST_NOTFOUND;
    } else {
        // Starts as a failure and becomes 0 once a row resolves. Rows sharing a name all
        // contribute, in table order: two rows for one host give at least two addresses, and a row
        // whose address can't be parsed doesn't spoil the others.
        r = LV_SOCKERR_HOST_NOTFOUND;
        for (const lvResolverEntry &row : resolverSeam.rows) {
            if (!row.name || strcasecmp(row.name, host) != 0) continue;
            char portText[16];
            if (row.port > 0) std::snprintf(portText, sizeof portText, "%d", row.port);
            // A row with a positive port overrides the port asked for. The numeric-host flag keeps
            // a row's address from setting off a real name look-up.
            int one = SystemResolve(row.address, row.port > 0 ? portText : port, family, type,
                                    LV_RESOLVE_NUMERICHOST | (flags & LV_RESOLVE_NUMERICSERV), &tail);
            if (one == 0) r = 0;
        }
    }
    // A failure may leave nodes already appended. They are released here, so that an error goes
    // with an empty list.
    if (r) {
        FreeResolvedAddresses(*list);
        *list = nullptr;
    }
    return r;
}

void FreeResolvedAddresses(lvResolvedAddress *list)
{
    while (list) {
        // The link is read before the node is freed, as it lies inside the freed block. A null
        // list is accepted and does nothing.
        lvResolvedAddress *next = list->next;
        FreeMemory(list);
        list = next;
    }
}

int AddressToText(const lvSockAddr *address, char *host, size_t hostSize, int *port)
{
    char service[32];
    // Both numeric flags keep this a plain conversion: no name server is asked, and the service
    // comes back as digits that atoi can read.
    int r = getnameinfo(reinterpret_cast<const sockaddr *>(address->data), address->length, host,
                        (socklen_t)hostSize, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
    if (r) return MapAddrInfoError(r);
    if (port) *port = atoi(service);
    return 0;
}

static void CopyText(char *to, size_t size, const char *from)
{
    if (!size) return;
    // Text that is too long is cut and still terminated, and a null source becomes an empty
    // string.
    std::snprintf(to, size, "%s", from ? from : "");
}

int LookupHostByName(const char *name, char *official, size_t officialSize, uint8_t address[4])
{
    if (resolverSeam.installed && !IsLocalName(name)) {
        in_addr numeric;
        if (inet_pton(AF_INET, name, &numeric) == 1) {
            std::memcpy(address, &numeric, 4);
            CopyText(official, officialSize, name);
            return 0;
        }
        for (const lvResolverEntry &row : resolverSeam.rows) {
            if (!row.name || strcasecmp(row.name, name) != 0) continue;
            if (inet_pton(AF_INET, row.address, &numeric) != 1) continue;
            std::memcpy(address, &numeric, 4);
            CopyText(official, officialSize, row.name);
            return 0;
        }
        // A miss ends here and does not fall through to the system, so an installed table fully
        // decides which names exist.
        return LV_SOCKERR_HOST_NOTFOUND;
    }
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    // Asking for one socket type keeps getaddrinfo from repeating each address for the other
    // types.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *found = nullptr;
    int r = getaddrinfo(name, nullptr, &hints, &found);
    if (r) return MapAddrInfoError(r);
    std::memcpy(address, &reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr, 4);
    // The canonical name belongs to the result list, so it has to be copied before freeaddrinfo.
    CopyText(official, officialSize, found->ai_canonname ? found->ai_canonname : name);
    freeaddrinfo(found);
    return 0;
}

int LookupHostByAddr(const uint8_t address[4], char *official, size_t officialSize)
{
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, address, text, sizeof text);
    // No check of installed is needed, because the rows are empty whenever no table is. In
    // contrast to LookupHostByName, a miss here goes on to the system.
    for (const lvResolverEntry &row : resolverSeam.rows) {
        if (row.name && row.address && std::strcmp(row.address, text) == 0) {
            CopyText(official, officialSize, row.name);
            return 0;
        }
    }
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    std::memcpy(&in.sin_addr, address, 4);
    char host[NI_MAXHOST];
    // Without NI_NAMEREQD an address that has no name would succeed and return its own digits as
    // the host name.
    int r = getnameinfo(reinterpret_cast<sockaddr *>(&in), sizeof in, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (r) return MapAddrInfoError(r);
    CopyText(official, officialSize, host);
    return 0;
}

int GetLocalHostName(char *buffer, size_t size)
{
    if (gethostname(buffer, size) != 0) return LastSocketError();
    // A name cut to fit the buffer may arrive without its terminator, so one is forced; the check
    // keeps a size of 0 from writing before the buffer.
    if (size) buffer[size - 1] = 0;
    return 0;
}

// ============================================================================
// Interfaces
// ============================================================================

static struct {
    std::vector<lvFakeInterface> rows;
    int installed;
} interfaceSeam;

// Works like SetResolverTable: null restores the real interfaces, while a non-null pointer with
// count 0 simulates a machine that has none.
void SetFakeInterfaces(const lvFakeInterface *rows, int count)
{
    interfaceSeam.rows.clear();
    interfaceSeam.installed = rows != nullptr;
    for (int i = 0; rows && i < count; i++) interfaceSeam.rows.push_back(rows[i]);
}

// One interface address as the list sees it.
struct lvInterfaceAddress {
    // The pointers are borrowed from the fake rows or from the getifaddrs list, which is freed
    // after the walk. A visitor must copy what it wants to keep.
    const char *name;
    int up, loopback;
    const sockaddr *address;  // nullptr for a row given as text
    const char *text;         // the numeric text of a fake row
    const uint8_t *mac;       // hardware address, or nullptr
};

// Calls visit for every address of the fake list or of getifaddrs. false when the
// system cannot list them.
template <typename Visit>
static bool WalkInterfaces(Visit visit)
{
    if (interfaceSeam.installed) {
        for (const lvFakeInterface &row : interfaceSeam.rows)
            visit(lvInterfaceAddress{row.name, row.up, row.loopback, nullptr, row.address, row.mac});
        return true;
    }
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        // An interface without an address is still listed by getifaddrs, with a null pointer here.
        if (!i->ifa_addr) continue;
        const uint8_t *mac = nullptr;
        if (i->ifa_addr->sa_family == AF_PACKET) {
            auto *link = reinterpret_cast<const sockaddr_ll *>(i->ifa_addr);
            // Linux reports the hardware address as a separate AF_PACKET entry of the interface.
            // Other lengths are left out because QueryMacAddress reads exactly six bytes.
            if (link->sll_halen == 6) mac = link->sll_addr;
        }
        visit(lvInterfaceAddress{i->ifa_name, (i->ifa_flags & IFF_UP) != 0, (i->ifa_flags & IFF_LOOPBACK) != 0,
                                 i->ifa_addr, nullptr, mac});
    }
    freeifaddrs(list);
    return true;
}

static bool IsLinkLocal(const char *text)
{
    if (strncasecmp(text, "fe80:", 5) == 0) return true;
    unsigned a = 0, b = 0;
    return std::sscanf(text, "%u.%u.", &a, &b) == 2 && a == 169 && b == 254 && std::strchr(text, ':') == nullptr;
}

char *ListLocalAddresses(int includeLinkLocal)
{
    const size_t size = 65536;
    char *block = (char *)AllocMemory(size, 1);
    if (!block) return nullptr;
    size_t used = 0;
    bool listed = WalkInterfaces([&](const lvInterfaceAddress &entry) {
        // A return inside this visitor skips the one entry; the walk itself goes on.
        if (!entry.up || entry.loopback) return;
        char text[128];
        if (entry.address) {
            int family = entry.address->sa_family;
            if (family != AF_INET && family != AF_INET6) return;
            socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
            if (getnameinfo(entry.address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST)) return;
        } else if (entry.text) {
            CopyText(text, sizeof text, entry.text);
        } else {
            return;
        }
        if (!includeLinkLocal && IsLinkLocal(text)) return;
        size_t nameLength = std::strlen(entry.name) + 1, textLength = std::strlen(text) + 1;
        // The extra 1 reserves room for the closing zero. A pair that doesn't fit is dropped
        // whole, so names and addresses stay in step.
        if (used + nameLength + textLength + 1 > size) return;
        std::memcpy(block + used, entry.name, nameLength);
        std::memcpy(block + used + nameLength, text, textLength);
        used += nameLength + textLength;
    });
    if (!listed) {
        FreeMemory(block);
        return nullptr;
    }
    block[used] = 0;
    return block;
}

// Writes the first usable hardware address and returns 1, or returns 0 with text untouched. The
// buffer must hold 18 bytes: twelve digits, five colons and the terminator.
int QueryMacAddress(char *text)
{
    bool found = false;
    WalkInterfaces([&](const lvInterfaceAddress &entry) {
        // WalkInterfaces can't be stopped early, so the flag makes later entries no-ops and the
        // first match stands. Interfaces that are down count as well, unlike in
        // ListLocalAddresses.
        if (found || entry.loopback || !entry.mac) return;
        static const uint8_t zero[6] = {};
        if (std::memcmp(entry.mac, zero, 6) == 0) return;
        std::snprintf(text, 18, "%02X:%02X:%02X:%02X:%02X:%02X", entry.mac[0], entry.mac[1], entry.mac[2],
                      entry.mac[3], entry.mac[4], entry.mac[5]);
        found = true;
    });
    return found ? 1 : 0;
}

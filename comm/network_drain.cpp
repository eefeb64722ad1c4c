// network_drain.cpp - the network thread: it takes datagrams out of every UDP object's
// socket as they come, in batches, into the object's hold, where the script's event
// pass and ReceiveUDPData find them.
//
// An unpaced burst fills a socket's buffer in a few milliseconds; read on the script
// thread between its handlers it was mostly lost. The thread wakes only for the
// sockets (poll), takes up to 64 datagrams a call, and wakes nobody: the event wait
// gathers every millisecond while a UDP handler watches. Every hold and the set of
// drained sockets are guarded by one lock; the thread touches a socket only under it
// and only while the socket is in the set, so removing an object first takes it out
// of the set and then closes it. A socket the script reads itself (its hold was empty)
// is marked under the lock and left alone until the read is done, so the read needs
// no lock and the other sockets drain on meanwhile.
// Depends on: comm/network.h, platform (threads, signals, sockets).
#include "comm/network.h"
#include "comm/network_internal.h"

#include <cstring>
#include <poll.h>

namespace {

enum { kBatch = 64, kMostPolled = 1024 };

struct lvUdpDrain {
    lvMutex *lock;         // the holds and the set
    lvSignal *changed;     // the set changed, or a full hold has room again
    lvThread *thread;      // nullptr while none runs
    lvUdpSocket *first;    // the set, through drainNext
    int failed;            // the thread could not be started: the event pass reads ahead
    uint8_t *buffers;      // kBatch datagram buffers of LV_NET_BUFFER_SIZE (the thread's)
};

lvUdpDrain g_drain;

// Whether the hold may take one more datagram.
bool HoldHasRoom(const lvUdpSocket *u)
{
    return u->heldBytes < LV_UDP_HOLD_BYTES && (u->heldCount < u->heldSize || u->heldSize < LV_UDP_HOLD);
}

bool InDrainSet(const lvUdpSocket *u)
{
    for (lvUdpSocket *s = g_drain.first; s; s = s->drainNext)
        if (s == u) return true;
    return false;
}

// Under the lock: takes what the socket holds, batch by batch, while the hold has room.
// A batch is no longer than the hold surely takes: a datagram read out of the socket
// and then not held would be lost where nobody counts it, while one left in the socket
// is kept there or, when the socket is full too, dropped and counted by the system.
void DrainSocket(lvUdpSocket *u)
{
    lvDatagramSlot slots[kBatch];
    for (;;) {
        int room = UdpHoldRoom(u);
        if (room > kBatch) room = kBatch;
        if (room <= 0) {
            u->drainStalled = 1;  // polled again once the script has taken enough
            return;
        }
        for (int i = 0; i < room; i++)
            slots[i] = {g_drain.buffers + (size_t)i * LV_NET_BUFFER_SIZE, LV_NET_BUFFER_SIZE, 0, {}};
        int n = ReceiveSocketBatch(u->socket, slots, room);
        for (int i = 0; i < n; i++)
            if (!HoldDatagram(u, slots[i].buffer, slots[i].received, &slots[i].from)) break;  // out of memory
        if (n < room) return;
    }
}

void DrainThread(lvThread *thread)
{
    EnterThread(thread);
    // A burst fills the socket's buffer in a few milliseconds: on a busy machine the thread
    // must run as soon as data comes, as an audio thread must. Its work per wake is a few
    // system calls, and a full hold stops it until the script takes some.
    RaiseThreadPriority();
    SignalThreadStarted(thread);
    pollfd fds[kMostPolled + 2];
    lvUdpSocket *owners[kMostPolled + 2];
    while (!CheckThreadStop(thread)) {
        int n = 0;
        fds[n] = {GetSignalDescriptor(thread->stopSignal), POLLIN, 0}, owners[n++] = nullptr;
        fds[n] = {GetSignalDescriptor(g_drain.changed), POLLIN, 0}, owners[n++] = nullptr;
        LockMutex(g_drain.lock);
        for (lvUdpSocket *u = g_drain.first; u && n < kMostPolled + 2; u = u->drainNext)
            if (u->scriptReading) u->drainDeferred = 1;
            else if (u->socket != -1 && !u->drainStalled) fds[n] = {u->socket, POLLIN, 0}, owners[n++] = u;
        UnlockMutex(g_drain.lock);
        // A tenth of a second at most, so a stop is seen even if its signal were missed.
        if (poll(fds, (nfds_t)n, 100) <= 0) continue;
        if (fds[1].revents) WaitSignalTimeout(g_drain.changed, 0);
        LockMutex(g_drain.lock);
        for (int i = 2; i < n; i++) {
            if (!fds[i].revents || !InDrainSet(owners[i]) || owners[i]->socket != fds[i].fd) continue;
            if (owners[i]->scriptReading) owners[i]->drainDeferred = 1;
            else DrainSocket(owners[i]);
        }
        UnlockMutex(g_drain.lock);
    }
    EndThread(thread, 0, 0);
}

bool StartDrain(void)
{
    if (g_drain.thread) return true;
    if (g_drain.failed) return false;
    // The script thread holds the lock briefly; set aside by a busy machine while it does,
    // it is lent the thread's priority rather than stall the drain.
    if (!g_drain.lock) g_drain.lock = NewInheritingMutex();
    if (!g_drain.changed) g_drain.changed = NewSignal();
    if (!g_drain.buffers) g_drain.buffers = (uint8_t *)AllocMemory((size_t)kBatch * LV_NET_BUFFER_SIZE, 0);
    if (g_drain.lock && g_drain.changed && g_drain.buffers)
        g_drain.thread = StartThread("lv network", DrainThread, nullptr, nullptr, 0, 0, 0, nullptr);
    g_drain.failed = g_drain.thread ? 0 : 1;
    return g_drain.thread != nullptr;
}

}  // namespace

int UdpHoldRoom(const lvUdpSocket *u)
{
    // A datagram's block is at most its address and a buffer's worth of bytes.
    const size_t largest = sizeof(lvSockAddr::length) + sizeof(lvSockAddr::data) + LV_NET_BUFFER_SIZE;
    size_t bytes = u->heldBytes < LV_UDP_HOLD_BYTES ? (LV_UDP_HOLD_BYTES - u->heldBytes) / largest : 0;
    int count = u->heldSize < LV_UDP_HOLD ? LV_UDP_HOLD - u->heldCount : u->heldSize - u->heldCount;
    return bytes < (size_t)count ? (int)bytes : count;
}

bool HoldDatagram(lvUdpSocket *u, const void *data, size_t length, const lvSockAddr *from)
{
    if (!HoldHasRoom(u)) return false;
    if (u->heldCount == u->heldSize) {
        // The ring doubles, its entries in order from 0.
        int size = u->heldSize ? u->heldSize * 2 : 1024;
        auto *ring = (lvUdpHeld *)AllocMemory(sizeof(lvUdpHeld) * (size_t)size, 1);
        if (!ring) return false;
        for (int i = 0; i < u->heldCount; i++) ring[i] = u->held[(u->heldFirst + i) % u->heldSize];
        FreeMemory(u->held);
        u->held = ring;
        u->heldSize = size;
        u->heldFirst = 0;
    }
    size_t bytes = sizeof from->length + from->length + length;
    uint8_t *block = (uint8_t *)AllocMemory(bytes, 0);
    if (!block) return false;
    std::memcpy(block, &from->length, sizeof from->length);
    std::memcpy(block + sizeof from->length, from->data, from->length);
    if (length) std::memcpy(block + sizeof from->length + from->length, data, length);
    u->held[(u->heldFirst + u->heldCount) % u->heldSize] = {block, length};
    u->heldCount++;
    u->heldBytes += bytes;
    return true;
}

void AddUdpDrain(lvUdpSocket *u)
{
    if (!StartDrain()) return;
    LockMutex(g_drain.lock);
    u->drainNext = g_drain.first;
    g_drain.first = u;
    UnlockMutex(g_drain.lock);
    RaiseSignal(g_drain.changed);
}

void RemoveUdpDrain(lvUdpSocket *u)
{
    if (!g_drain.lock) return;
    LockMutex(g_drain.lock);
    for (lvUdpSocket **link = &g_drain.first; *link; link = &(*link)->drainNext)
        if (*link == u) {
            *link = u->drainNext;
            break;
        }
    u->drainNext = nullptr;
    bool last = g_drain.first == nullptr;
    UnlockMutex(g_drain.lock);
    // The thread lives while UDP objects do: without one it holds no descriptors.
    if (last) StopUdpDrain();
}

void NoteUdpDrainChanged(void)
{
    if (g_drain.changed) RaiseSignal(g_drain.changed);
}

int UdpDrainRunning(void)
{
    return g_drain.thread != nullptr;
}

void LockUdpHolds(void)
{
    if (g_drain.lock) LockMutex(g_drain.lock);
}

void UnlockUdpHolds(void)
{
    if (g_drain.lock) UnlockMutex(g_drain.lock);
}

void StopUdpDrain(void)
{
    StopThread(g_drain.thread);
    g_drain.thread = nullptr;
    g_drain.first = nullptr;
    g_drain.failed = 0;
    FreeMemory(g_drain.buffers);
    g_drain.buffers = nullptr;
    CloseSignal(g_drain.changed);
    g_drain.changed = nullptr;
    FreeMutex(g_drain.lock);
    g_drain.lock = nullptr;
}

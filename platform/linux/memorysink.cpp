// memorysink.cpp - a memory file that a socket's bytes go into without passing through
// this process's pages: splice() moves them from the socket into a pipe and from the
// pipe into the file (memfd_create), all inside the kernel.
//
// Why: a body read into fresh memory of the process first takes every one of its pages
// from the system, zero-filled and mapped, before the bytes are copied in. On a virtual
// machine each new mapping of a page is costly (a 100 MB body spent three quarters of its
// time clearing fresh huge pages, where the copy took a twentieth). The memory file's
// pages are written by the kernel where it keeps them; the process maps the file once the
// body is whole, and a page is mapped only when something reads it.
// Depends on: the C library and Linux (memfd_create, splice). Limits: none.
#include "platform/lvplatform.h"
#include "base/lverrors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

struct lvMemorySink {
    int file;          // the memory file
    int pipe[2];       // read and write ends
    size_t pipeSize;   // what one pass moves at most
    uint64_t offset;   // where the next bytes go in the file
    int broken;        // bytes were lost on the way into the file: the system's reason
};

namespace {

// A pipe holds this much where the system allows it (unprivileged: up to fs/pipe-max-size,
// 1 MiB by default), else its default.
const int kPipeBytes = 1 << 20;

// Moves length bytes waiting in the pipe into the file. 0, or -1 when the file refused
// them (no memory): the bytes are lost.
int DrainPipe(lvMemorySink *s, size_t length)
{
    while (length > 0) {
        loff_t at = (loff_t)s->offset;
        ssize_t n = splice(s->pipe[0], nullptr, s->file, &at, length, SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            s->broken = n < 0 && errno ? errno : ENOSPC;
            return -1;
        }
        s->offset += (uint64_t)n;
        length -= (size_t)n;
    }
    return 0;
}

}  // namespace

lvMemorySink *OpenMemorySink(uint64_t offset)
{
    lvMemorySink *s = (lvMemorySink *)AllocMemory(sizeof(lvMemorySink), 1);
    if (!s) return nullptr;
    s->file = memfd_create("lumivarra-body", MFD_CLOEXEC);
    s->pipe[0] = s->pipe[1] = -1;
    if (s->file < 0 || pipe2(s->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        CloseMemorySink(s);
        return nullptr;
    }
    fcntl(s->pipe[1], F_SETPIPE_SZ, kPipeBytes);  // advice: the default size where refused
    int size = fcntl(s->pipe[1], F_GETPIPE_SZ);
    s->pipeSize = size > 0 ? (size_t)size : 65536;
    s->offset = offset;
    return s;
}

void CloseMemorySink(lvMemorySink *s)
{
    if (!s) return;
    if (s->file >= 0) close(s->file);
    if (s->pipe[0] >= 0) close(s->pipe[0]);
    if (s->pipe[1] >= 0) close(s->pipe[1]);
    FreeMemory(s);
}

int MemorySinkFile(const lvMemorySink *s)
{
    return s->file;
}

int WriteMemorySink(lvMemorySink *s, const void *data, size_t length)
{
    const char *bytes = (const char *)data;
    while (length > 0 && !s->broken) {
        ssize_t n = pwrite(s->file, bytes, length, (off_t)s->offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) s->broken = n < 0 && errno ? errno : ENOSPC;
        if (n <= 0) break;
        s->offset += (uint64_t)n;
        bytes += n;
        length -= (size_t)n;
    }
    return s->broken ? -1 : 0;
}

int MemorySinkFailure(const lvMemorySink *s)
{
    if (!s->broken) return 0;
    // The file-size limit (ulimit -f) counts memory files too: a write past it.
    return s->broken == EFBIG ? ERR_WRITE : ERR_MEM;
}

int ReadMemorySink(const lvMemorySink *s, uint64_t from, void *data, size_t length)
{
    char *bytes = (char *)data;
    while (length > 0) {
        ssize_t n = pread(s->file, bytes, length, (off_t)from);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        from += (uint64_t)n;
        bytes += n;
        length -= (size_t)n;
    }
    return 0;
}

int ReceiveSocketIntoSink(int socket, lvMemorySink *s, size_t size, size_t *received, const lvSocketTimeout *timeout)
{
    *received = 0;
    if (socket < 0) return -2;
    if (s->broken) return LV_SINK_FAILED;
    if (size > s->pipeSize) size = s->pipeSize;
    int resets = 0;
    for (;;) {
        ssize_t n = splice(socket, nullptr, s->pipe[1], nullptr, size, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n > 0) {
            if (DrainPipe(s, (size_t)n)) return LV_SINK_FAILED;
            *received = (size_t)n;
            return 0;
        }
        if (n == 0) return -2;
        if (errno == EINTR) continue;
        if (errno == ECONNRESET && resets++ == 0) {
            // One reset is waited out like a would-block, as ReceiveSocket does.
        } else if (errno == EINVAL || errno == ENOSYS || errno == EPERM) {
            return LV_SINK_UNSUPPORTED;
        } else if (errno != EAGAIN) {
            return MapSocketErrno(errno);
        }
        int wait = WaitSocketReady(socket, 1, timeout);
        if (wait) return wait;
    }
}

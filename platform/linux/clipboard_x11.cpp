// clipboard_x11.cpp - the X server's CLIPBOARD selection for what SDL's text clipboard
// cannot carry: bytes under one target (pictures as "image/png") offered by a private
// connection, fetched through short-lived connections, owner changes watched with XFixes.
// libX11 and libXfixes are opened with dlopen on first use, like the window layer's
// libX11, so a run without an X server never loads them.
// Depends on: libX11, libXfixes (run time), platform/lvplatform_clipboard.h.
// Limits: any thread. One selection thread serves requests and watches owners; it sees
// the stop flag within a tenth of a second. Offers larger than one X request are refused
// to their requestors (no INCR transfers outward); fetching takes INCR transfers.
#include "platform/lvplatform_clipboard.h"

#include "base/lverrors.h"
#include "platform/lvplatform.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// The Xlib and XFixes entries used here, looked up once.
struct lvXlibTable {
    // Neither handle is closed again, so the pointers below stay valid until the process ends.
    void *x11, *xfixes;
    Display *(*OpenDisplay)(const char *);
    int (*CloseDisplay)(Display *);
    Window (*RootWindowOf)(Display *);
    Window (*CreateSimpleWindow)(Display *, Window, int, int, unsigned, unsigned, unsigned, unsigned long,
                                 unsigned long);
    int (*DestroyWindow)(Display *, Window);
    Atom (*InternAtom)(Display *, const char *, Bool);
    char *(*GetAtomName)(Display *, Atom);
    int (*SetSelectionOwner)(Display *, Atom, Window, Time);
    Window (*GetSelectionOwner)(Display *, Atom);
    int (*ConvertSelection)(Display *, Atom, Atom, Atom, Window, Time);
    int (*GetWindowProperty)(Display *, Window, Atom, long, long, Bool, Atom, Atom *, int *, unsigned long *,
                             unsigned long *, unsigned char **);
    int (*ChangeProperty)(Display *, Window, Atom, Atom, int, int, const unsigned char *, int);
    int (*DeleteProperty)(Display *, Window, Atom);
    Status (*SendEvent)(Display *, Window, Bool, long, XEvent *);
    int (*NextEvent)(Display *, XEvent *);
    int (*Pending)(Display *);
    int (*Flush)(Display *);
    int (*Sync)(Display *, Bool);
    int (*ConnectionFd)(Display *);
    int (*Free)(void *);
    int (*SelectInput)(Display *, Window, long);
    // Both size queries count in 4-byte units. This one returns 0 when the server lacks the
    // big-requests extension, and Answer then falls back to the other.
    long (*ExtendedMaxRequestSize)(Display *);
    long (*MaxRequestSize)(Display *);
    XErrorHandler (*SetErrorHandler)(XErrorHandler);
    Bool (*FixesQueryExtension)(Display *, int *, int *);
    void (*FixesSelectSelectionInput)(Display *, Window, Atom, unsigned long);
};

lvXlibTable xlib;
std::mutex xlibLock;
// Guarded by xlibLock. A failure is kept like a success: once it is -1, later calls return false
// without trying again.
int xlibState = 0;  // 0 not tried, 1 loaded, -1 missing

// Stores the looked-up address in the slot, or null when the library is null or lacks the name, so
// an optional entry can be tested later by its pointer.
template <class T> bool Find(void *library, const char *name, T *slot)
{
    *slot = library ? (T)dlsym(library, name) : nullptr;
    return *slot != nullptr;
}

// Errors on our own connections (a requestor window gone mid-answer) are expected and
// dropped; other connections keep the handler that was there before.
std::mutex ownDisplaysLock;
// The error handler takes this list's lock while Xlib reports an error, so the lock must not be
// held across an Xlib call that can raise one on the same thread.
std::vector<Display *> ownDisplays;
XErrorHandler previousHandler = nullptr;

// Xlib has one error handler for the whole process, so this one sorts by connection. The lock is
// dropped before the earlier handler runs, which leaves that handler free to do anything.
int IgnoreOwnErrors(Display *display, XErrorEvent *event)
{
    {
        std::lock_guard<std::mutex> hold(ownDisplaysLock);
        for (Display *d : ownDisplays)
            if (d == display) return 0;
    }
    return previousHandler ? previousHandler(display, event) : 0;
}

// Fills the table on the first call and returns the remembered outcome afterwards. The whole load
// runs under xlibLock, so a second thread waits and then sees either a complete table or a
// failure.
bool LoadXlib(void)
{
    std::lock_guard<std::mutex> hold(xlibLock);
    if (xlibState) return xlibState > 0;
    // Marked as missing before the first test, so each early return below leaves the failure
    // recorded. A DISPLAY set after that is not noticed.
    xlibState = -1;
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    xlib.x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (!xlib.x11) return false;
    void *x = xlib.x11;
    bool ok = Find(x, "XOpenDisplay", &xlib.OpenDisplay) && Find(x, "XCloseDisplay", &xlib.CloseDisplay) &&
              Find(x, "XDefaultRootWindow", &xlib.RootWindowOf) &&
              Find(x, "XCreateSimpleWindow", &xlib.CreateSimpleWindow) &&
              Find(x, "XDestroyWindow", &xlib.DestroyWindow) && Find(x, "XInternAtom", &xlib.InternAtom) &&
              Find(x, "XGetAtomName", &xlib.GetAtomName) && Find(x, "XSetSelectionOwner", &xlib.SetSelectionOwner) &&
              Find(x, "XGetSelectionOwner", &xlib.GetSelectionOwner) &&
              Find(x, "XConvertSelection", &xlib.ConvertSelection) &&
              Find(x, "XGetWindowProperty", &xlib.GetWindowProperty) &&
              Find(x, "XChangeProperty", &xlib.ChangeProperty) && Find(x, "XDeleteProperty", &xlib.DeleteProperty) &&
              Find(x, "XSendEvent", &xlib.SendEvent) && Find(x, "XNextEvent", &xlib.NextEvent) &&
              Find(x, "XPending", &xlib.Pending) && Find(x, "XFlush", &xlib.Flush) && Find(x, "XSync", &xlib.Sync) &&
              Find(x, "XConnectionNumber", &xlib.ConnectionFd) && Find(x, "XFree", &xlib.Free) &&
              Find(x, "XSelectInput", &xlib.SelectInput) &&
              Find(x, "XExtendedMaxRequestSize", &xlib.ExtendedMaxRequestSize) &&
              Find(x, "XMaxRequestSize", &xlib.MaxRequestSize) && Find(x, "XSetErrorHandler", &xlib.SetErrorHandler);
    if (!ok) return false;
    // Owner notices are optional: without XFixes only the offers work.
    xlib.xfixes = dlopen("libXfixes.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!Find(xlib.xfixes, "XFixesQueryExtension", &xlib.FixesQueryExtension) ||
        !Find(xlib.xfixes, "XFixesSelectSelectionInput", &xlib.FixesSelectSelectionInput)) {
        // One of the pair may have been found. Both are cleared so that Start can judge XFixes by
        // testing a single pointer.
        xlib.FixesQueryExtension = nullptr;
        xlib.FixesSelectSelectionInput = nullptr;
    }
    // Xlib's own locking has to be on before our first connection opens, because the selection
    // thread and the calling threads share one.
    if (auto init = (Status(*)(void))dlsym(x, "XInitThreads")) init();
    // Installed once per run. A second installation would get IgnoreOwnErrors back as the previous
    // handler, and a foreign error would then call itself without end.
    previousHandler = xlib.SetErrorHandler(IgnoreOwnErrors);
    xlibState = 1;
    return true;
}

// A connection of ours, with a small unmapped window to receive selection traffic.
struct lvXConnection {
    // Null means not open. Close relies on it to do nothing on a connection that failed to open or
    // was closed before.
    Display *display = nullptr;
    Window window = 0;
    Atom clipboard = 0, targets = 0, incr = 0, property = 0, atomPair = 0;

    // Takes the event mask for the window: PropertyChangeMask where INCR pieces may have to be
    // followed, 0 where the connection just asks or sets the owner. On failure nothing is left to
    // undo.
    bool Open(long events)
    {
        display = xlib.OpenDisplay(nullptr);
        if (!display) return false;
        {
            // Listed before the first request of ours goes out, so that an error it causes is
            // already recognised as our own.
            std::lock_guard<std::mutex> hold(ownDisplaysLock);
            ownDisplays.push_back(display);
        }
        // Selections are owned and requested by windows, not connections, so even a short query
        // creates this 1 x 1 window.
        window = xlib.CreateSimpleWindow(display, xlib.RootWindowOf(display), 0, 0, 1, 1, 0, 0, 0);
        xlib.SelectInput(display, window, events);
        clipboard = xlib.InternAtom(display, "CLIPBOARD", False);
        targets = xlib.InternAtom(display, "TARGETS", False);
        incr = xlib.InternAtom(display, "INCR", False);
        property = xlib.InternAtom(display, "LUMIVARRA_SELECTION", False);
        return true;
    }
    void Close()
    {
        if (!display) return;
        xlib.DestroyWindow(display, window);
        // Waits until the server has handled what was sent, so late errors arrive while the
        // display is still in ownDisplays. It is taken off the list after the connection is
        // closed, for the same reason.
        xlib.Sync(display, False);
        xlib.CloseDisplay(display);
        std::lock_guard<std::mutex> hold(ownDisplaysLock);
        for (size_t i = 0; i < ownDisplays.size(); i++)
            if (ownDisplays[i] == display) ownDisplays.erase(ownDisplays.begin() + (long)i);
        display = nullptr;
    }
    ~lvXConnection() { Close(); }

    // The next event of the given type for our window, within the time left; false at
    // the limit. Other events are passed to other (may be null).
    template <class F> bool WaitFor(int type, std::chrono::steady_clock::time_point until, XEvent *out, F other)
    {
        for (;;) {
            // The queue is emptied before sleeping: events Xlib has already read no longer show on
            // the socket, and poll would sleep past them. XPending also sends buffered requests.
            while (xlib.Pending(display)) {
                xlib.NextEvent(display, out);
                if (out->type == type) return true;
                other(out);
            }
            auto now = std::chrono::steady_clock::now();
            // Tested after the queue is drained, so an event that has already arrived is returned
            // even when the limit has passed.
            if (now >= until) return false;
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
            struct pollfd p = {xlib.ConnectionFd(display), POLLIN, 0};
            // Sleeps at most 100 ms at a time. With 37 ms left it waits 38, and with less than one
            // left it waits 1 instead of spinning on 0. The result is not needed, since the loop
            // looks at the queue and the clock again.
            poll(&p, 1, left < 100 ? left + 1 : 100);
        }
    }
};

// ---- The selection thread: our offer and the owner watch -------------------------------

struct lvSelectionServer {
    // Also guards use of the connection while the thread runs. Callers that need both locks take
    // serverLock first and this one second; the thread takes just this one.
    std::mutex lock;  // the fields below
    std::thread thread;
    // Atomic, like watching, because the thread reads it outside the lock.
    std::atomic<bool> stop{false};
    bool running = false;
    lvXConnection connection;
    // The number the server gave to the first XFixes event on this connection, or -1 when owner
    // changes cannot be watched.
    int fixesEventBase = -1;
    std::atomic<bool> watching{false};
    bool offering = false;
    Atom offerTarget = 0;
    std::vector<unsigned char> offer;

    ~lvSelectionServer() { Stop(); }

    // Ends the thread and returns the object to its unstarted state, so that Start can be called
    // again. On a server that was not started it has no effect.
    void Stop()
    {
        stop = true;
        // Joined before the lock is taken: the thread needs that lock to finish its pass, and
        // holding it here would block both for good.
        if (thread.joinable()) thread.join();
        std::lock_guard<std::mutex> hold(lock);
        // Closing the connection destroys the owning window, and with it the server ends our hold
        // on the selection. The offered bytes are gone for other programs from here on.
        connection.Close();
        running = false;
        offering = false;
        offer.clear();
        stop = false;
    }

    // The caller holds serverLock, which keeps two threads from starting the server twice. The
    // first call opens the connection; later ones find it running.
    bool Start()
    {
        if (running) return true;
        if (!LoadXlib() || !connection.Open(PropertyChangeMask)) return false;
        int errorBase = 0;
        // The library being present is not enough: the X server must know the extension too. The
        // event base is settled before the thread starts, so Serve can read it without a race.
        if (!xlib.FixesQueryExtension || !xlib.FixesQueryExtension(connection.display, &fixesEventBase, &errorBase))
            fixesEventBase = -1;
        running = true;
        thread = std::thread([this] { Serve(); });
        return true;
    }

    // Runs on the selection thread with the lock held. The data is written to the requestor's
    // window first and the notice sent second, because the requestor reads the property as soon as
    // it sees the notice.
    void Answer(const XSelectionRequestEvent &request)
    {
        XEvent reply = {};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        // Obsolete requestors name no property: the target stands for it.
        Atom property = request.property ? request.property : request.target;
        // None tells the requestor that it was refused. It stays so unless a branch below has
        // written the data, and the reply is sent in either case so that nobody waits for an
        // answer.
        reply.xselection.property = None;
        Display *d = connection.display;
        // Converts 4-byte units to bytes and keeps 256 back for the request's own fields: a limit
        // of 65535 units gives 65535 * 4 - 256 = 261884 bytes of offer.
        long maxBytes = (xlib.ExtendedMaxRequestSize(d) ? xlib.ExtendedMaxRequestSize(d) : xlib.MaxRequestSize(d)) * 4 - 256;
        if (offering && request.selection == connection.clipboard) {
            if (request.target == connection.targets) {
                // Format 32 data is passed to Xlib as an array of longs whatever their size, which
                // is what Atom is. The count of 2 is in items, not bytes.
                Atom list[2] = {connection.targets, offerTarget};
                xlib.ChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                    (const unsigned char *)list, 2);
                reply.xselection.property = property;
            } else if (request.target == offerTarget && (long)offer.size() <= maxBytes) {
                xlib.ChangeProperty(d, request.requestor, property, offerTarget, 8, PropModeReplace, offer.data(),
                                    (int)offer.size());
                reply.xselection.property = property;
            }
        }
        // With an empty event mask the server delivers to the client that created the window. If
        // that window has gone, the resulting error is dropped by IgnoreOwnErrors.
        xlib.SendEvent(d, request.requestor, False, 0, &reply);
        xlib.Flush(d);
    }

    // The thread's loop: drain the connection under the lock, report an owner change without it,
    // look at the stop flag, sleep.
    void Serve()
    {
        for (;;) {
            XEvent event;
            // Collects the notices of one pass, so a burst of owner changes leads to a single
            // callback.
            bool changed = false;
            {
                std::lock_guard<std::mutex> hold(lock);
                while (xlib.Pending(connection.display)) {
                    xlib.NextEvent(connection.display, &event);
                    if (event.type == SelectionRequest) {
                        Answer(event.xselectionrequest);
                    } else if (event.type == SelectionClear && event.xselectionclear.selection == connection.clipboard) {
                        // Another client has taken the clipboard, so the bytes can no longer be
                        // asked of us and their memory is given back.
                        offering = false;
                        offer.clear();
                    } else if (fixesEventBase >= 0 && event.type == fixesEventBase + XFixesSelectionNotify) {
                        changed = true;
                    }
                }
            }
            // Called with the lock released, so the callback does not hold up threads that want to
            // change the offer. Stop waits for it to return.
            if (changed && watching) NoteClipboardOwnerChange();
            if (stop) return;
            struct pollfd p = {xlib.ConnectionFd(connection.display), POLLIN, 0};
            // The timeout does more than bound the wait for the stop flag. A call on another
            // thread that waits for a reply on this connection can also read events into Xlib's
            // queue; the descriptor then stays quiet, and the next pass finds them.
            poll(&p, 1, 100);
        }
    }
};

lvSelectionServer server;
std::mutex serverLock;  // start, stop and the calls that change the offer

// Reads a whole property (deleting it), following an INCR transfer. 0 or ERR_CLIPREAD.
int ReadProperty(lvXConnection &c, Atom *type, std::vector<unsigned char> *bytes, int *format)
{
    bytes->clear();
    unsigned char *data = nullptr;
    unsigned long count = 0, after = 0;
    // The length is in 4-byte units, so this asks for up to about 2 GiB in one read. True deletes
    // the property once it is read whole, which also tells an INCR owner to send its first piece.
    if (xlib.GetWindowProperty(c.display, c.window, c.property, 0, 0x7FFFFFFF / 4, True, AnyPropertyType, type,
                               format, &count, &after, &data) != Success)
        return ERR_CLIPREAD;
    auto append = [&](void) {
        // 32-bit items arrive as longs.
        size_t unit = *format == 32 ? sizeof(long) : (size_t)*format / 8;
        // The count is in items: three atoms of format 32 take 24 bytes where long has 8. An
        // absent property has a count of 0 and adds nothing.
        if (data && count) bytes->insert(bytes->end(), data, data + count * unit);
        if (data) xlib.Free(data);
        data = nullptr;
    };
    if (*type != c.incr) {
        append();
        return 0;
    }
    // What comes with the INCR type is a size hint, not content, so it is thrown away.
    if (data) xlib.Free(data);
    data = nullptr;
    // INCR: each new value of the property is the next piece; an empty one ends it.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        XEvent e;
        bool got = c.WaitFor(PropertyNotify, until, &e, [](XEvent *) {});
        if (!got) return ERR_CLIPREAD;
        // Our own deletions raise PropertyNotify as well, with the state PropertyDelete. Reading
        // on one of those could find no property and be taken for the end of the transfer.
        if (e.xproperty.atom != c.property || e.xproperty.state != PropertyNewValue) continue;
        // Deleting the piece while reading it is the signal for the owner to write the next one.
        if (xlib.GetWindowProperty(c.display, c.window, c.property, 0, 0x7FFFFFFF / 4, True, AnyPropertyType, type,
                                   format, &count, &after, &data) != Success)
            return ERR_CLIPREAD;
        if (!count) {
            if (data) xlib.Free(data);
            return 0;
        }
        append();
        // The limit is per piece, not for the transfer: a large picture may take longer than five
        // seconds in all as long as pieces keep coming.
        until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    }
}

// Converts CLIPBOARD to target on a fresh connection. 0 with *offered 0 when the owner
// refuses or nothing owns the clipboard; ERR_CLIPOPEN without an X server; ERR_CLIPREAD
// when the owner does not answer within two seconds.
int Convert(const char *targetName, std::vector<unsigned char> *bytes, int *offered, Atom *typeOut = nullptr,
            int *formatOut = nullptr)
{
    *offered = 0;
    if (!LoadXlib()) return ERR_CLIPOPEN;
    lvXConnection c;
    // The fresh connection keeps a late answer to an earlier fetch from being taken for this one.
    // Its destructor closes it on each return below.
    if (!c.Open(PropertyChangeMask)) return ERR_CLIPOPEN;
    if (xlib.GetSelectionOwner(c.display, c.clipboard) == None) return 0;
    Atom target = xlib.InternAtom(c.display, targetName, False);
    // The owner may be our own selection thread, which needs server.lock to answer. A caller
    // holding that lock would wait here until the time runs out.
    xlib.ConvertSelection(c.display, c.clipboard, target, c.property, c.window, CurrentTime);
    xlib.Flush(c.display);
    XEvent e;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        // Skipping other events matters for INCR: the owner's announcement raises a PropertyNotify
        // before this event, and ReadProperty would take it for the first piece if it were still
        // queued.
        if (!c.WaitFor(SelectionNotify, until, &e, [](XEvent *) {})) return ERR_CLIPREAD;
        if (e.xselection.selection == c.clipboard) break;
    }
    // The owner exists but cannot supply this target.
    if (e.xselection.property == None) return 0;
    Atom type = 0;
    int format = 0;
    if (int code = ReadProperty(c, &type, bytes, &format)) return code;
    if (typeOut) *typeOut = type;
    if (formatOut) *formatOut = format;
    *offered = 1;
    return 0;
}

}  // namespace

int DesktopSelectionAvailable(void) { return LoadXlib() ? 1 : 0; }

// Copies the bytes, then claims the clipboard for them. They replace an earlier offer, since there
// is room for one target at a time.
int OfferClipboardBytes(const char *target, const void *data, size_t size)
{
    std::lock_guard<std::mutex> hold(serverLock);
    if (!server.Start()) return ERR_CLIPOPEN;
    // Held until ownership is settled, so the thread cannot answer a request from a half-changed
    // offer.
    std::lock_guard<std::mutex> offerHold(server.lock);
    try {
        server.offer.assign((const unsigned char *)data, (const unsigned char *)data + size);
    } catch (...) {
        return ERR_MEM;
    }
    lvXConnection &c = server.connection;
    server.offerTarget = xlib.InternAtom(c.display, target, False);
    server.offering = true;
    xlib.SetSelectionOwner(c.display, c.clipboard, c.window, CurrentTime);
    // Claiming a selection brings no reply, so the owner is asked for. A different window means
    // the claim did not hold, and the offer is taken back.
    if (xlib.GetSelectionOwner(c.display, c.clipboard) != c.window) {
        server.offering = false;
        server.offer.clear();
        return ERR_CLIPOPEN;
    }
    xlib.Flush(c.display);
    return 0;
}

void WithdrawClipboardBytes(void)
{
    std::lock_guard<std::mutex> hold(serverLock);
    // Without a running server there is nothing to withdraw, and a text-only run is spared the
    // thread and the connection.
    if (!server.running) return;
    std::lock_guard<std::mutex> offerHold(server.lock);
    if (!server.offering) return;
    lvXConnection &c = server.connection;
    // Another program may have taken the clipboard while its SelectionClear still waits in our
    // queue. Setting None without this test would end that program's hold instead of ours.
    if (xlib.GetSelectionOwner(c.display, c.clipboard) == c.window)
        xlib.SetSelectionOwner(c.display, c.clipboard, None, CurrentTime);
    xlib.Flush(c.display);
    server.offering = false;
    server.offer.clear();
}

int ClearDesktopClipboard(void)
{
    // Our own offer goes first, so its bytes are freed at once and not when the selection thread
    // gets to the notice. This works even if the server was never started.
    WithdrawClipboardBytes();
    if (!LoadXlib()) return ERR_CLIPOPEN;
    lvXConnection c;
    if (!c.Open(0)) return ERR_CLIPOPEN;
    // Any client may end the current owner's hold; the owner is told with SelectionClear.
    xlib.SetSelectionOwner(c.display, c.clipboard, None, CurrentTime);
    // Makes sure the server has carried out the request before the connection is closed on return.
    xlib.Sync(c.display, False);
    return 0;
}

// Finds which of the wanted targets the owner lists, by index, or -1. The two flags tell apart an
// empty clipboard, an owner that gives no usable list, and a list without a match.
int ClipboardOffersFirst(const char *const *targets, int count, int *first, int *owned, int *listed)
{
    *first = -1;
    *owned = 0;
    *listed = 0;
    std::vector<unsigned char> bytes;
    int answered = 0;
    Atom type = 0;
    int format = 0;
    if (int code = Convert("TARGETS", &bytes, &answered, &type, &format)) return code;
    // An owner that lists nothing still owns the clipboard: ask the server.
    if (!answered) {
        // Convert reports a refusal and a missing owner in the same way, so a second look at the
        // owner is needed to set the flag.
        lvXConnection c;
        if (!c.Open(0)) return ERR_CLIPOPEN;
        *owned = xlib.GetSelectionOwner(c.display, c.clipboard) != None;
        return 0;
    }
    *owned = 1;
    if (type != XA_ATOM || format != 32) return 0;
    *listed = 1;
    // Convert has closed its connection by now. Atoms belong to the X server and not to a
    // connection, so those in the list can be compared with ones looked up here.
    lvXConnection c;
    if (!c.Open(0)) return ERR_CLIPOPEN;
    const long *atoms = (const long *)bytes.data();
    // The items were stored as longs, so 16 bytes are two atoms where long has 8.
    size_t atomCount = bytes.size() / sizeof(long);
    // The caller's order decides, not the owner's: for wanted {A, B} and a list of {B, A} the
    // result is 0. The outer loop ends at the first match.
    for (int t = 0; t < count && *first < 0; t++) {
        Atom wanted = xlib.InternAtom(c.display, targets[t], False);
        for (size_t i = 0; i < atomCount; i++)
            if ((Atom)atoms[i] == wanted) *first = t;
    }
    return 0;
}

int ClipboardOffers(const char *target, int *offered, int *owned)
{
    int first = -1, listed = 0;
    // The single target is passed as an array of one, so a match can only be index 0. On an error
    // the index stays -1 and the target counts as not offered.
    int code = ClipboardOffersFirst(&target, 1, &first, owned, &listed);
    *offered = first == 0;
    return code;
}

// Hands the caller a block from AllocMemory, which the caller then owns. A return of 0 with null
// data means that the target is not offered.
int FetchClipboardBytes(const char *target, void **data, size_t *size)
{
    *data = nullptr;
    *size = 0;
    std::vector<unsigned char> bytes;
    int offered = 0;
    if (int code = Convert(target, &bytes, &offered)) return code;
    if (!offered) return 0;
    // An empty answer still gets a block of one byte, so the caller sees non-null data with size 0
    // and can tell it from a target not offered.
    void *copy = AllocMemory(bytes.size() ? bytes.size() : 1, 0);
    if (!copy) return ERR_MEM;
    if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
    *data = copy;
    *size = bytes.size();
    return 0;
}

int WatchDesktopClipboard(int on)
{
    std::lock_guard<std::mutex> hold(serverLock);
    if (!on) {
        // Clears just the flag: the server keeps sending notices, and Serve drops them. The thread
        // goes on, as it may have an offer to serve.
        server.watching = false;
        return 0;
    }
    if (!server.Start()) return ERR_UNSUPPORTEDFEAT;
    std::lock_guard<std::mutex> watchHold(server.lock);
    if (server.fixesEventBase < 0) return ERR_UNSUPPORTEDFEAT;
    lvXConnection &c = server.connection;
    // The request is tied to the connection, so it is skipped while a watch is already on.
    if (!server.watching)
        xlib.FixesSelectSelectionInput(c.display, xlib.RootWindowOf(c.display), c.clipboard,
                                       XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                           XFixesSelectionClientCloseNotifyMask);
    xlib.Flush(c.display);
    server.watching = true;
    return 0;
}

void ReleaseDesktopClipboard(void)
{
    std::lock_guard<std::mutex> hold(serverLock);
    // Must be cleared with the connection: if it stayed set, a later watch on a new connection
    // would skip asking for notices and report success without getting them.
    server.watching = false;
    server.Stop();
}

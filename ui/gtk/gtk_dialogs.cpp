// gtk_dialogs.cpp - the desktop dialog module (lv_gtkdialogs.so): file, folder, text,
// list, font and colour choosers over GTK3, shown by one GTK thread. The runtime never loads
// it: its dialog helper, a process of its own (ui/dialog_helper.cpp), does, and asks it for
// each dialog the runtime sends; tests load it into their own process.
//
// The caller hands each request over with g_idle_add and waits on a condition in
// steps of a tenth of a second, or of a few milliseconds when it serves its own windows
// meanwhile; a stop request answers the dialog as cancelled from the
// GTK thread and the caller gets ERR_USERABORT once it is gone. Jobs are shared between
// the two threads, so an idle call that runs after its caller returned finds its job
// alive. Nothing here throws into GTK: callbacks are plain C and catch nothing because
// they allocate nothing that throws but strings.
#include "ui/gtk_module.h"

#include "base/lverrors.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

struct lvGtkJob {
    lvGtkRequest *request;
    GtkWidget *dialog;  // while shown (GTK thread only)
    bool cancelled;     // GTK thread only
    bool done;
};

gboolean QuitMain(gpointer);

struct lvGtkState {
    std::mutex lock;
    std::condition_variable changed;
    int started;  // 0 not yet, 1 running, -1 no display
    std::thread thread;
    lvGtkTestHook hook;
    void *hookUser;
    // A run that ends without closing the requester library (End) reaches here with the
    // GTK thread still running; a thread left joinable would abort the process at exit
    // and take the applet's exit code with it. An exit made on the GTK thread itself (a
    // library that ends the process there) cannot wait for it: it is let go.
    ~lvGtkState()
    {
        if (!thread.joinable()) return;
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
            return;
        }
        if (started > 0) g_idle_add(QuitMain, nullptr);
        thread.join();
    }
};

lvGtkState gtkState = {};

using lvJobRef = std::shared_ptr<lvGtkJob>;

// ---- A lost display server -----------------------------------------------------------------

// The module runs in a process of its own (the runtime's dialog helper): when its
// connection to the X server breaks, the host is told (it reports the loss to the
// runtime) before the process ends, at once and quietly (_exit: no destructor runs on
// the toolkit's thread). Without a host handler GDK's own end stands.
std::atomic<void (*)(void)> hostLost{nullptr};

void SetDisplayLostHandler(void (*lost)(void)) { hostLost.store(lost); }

int OnConnectionLost(Display *)
{
    if (void (*lost)(void) = hostLost.load()) lost();
    _exit(1);
}

// GtkBuilder finds a type its templates name but nothing has registered yet by looking up
// its get_type function among the program's global symbols. This module and the libraries
// it brings are loaded apart from them (RTLD_LOCAL), so the font chooser's list of Pango
// families and faces was made with no type, and the dialog crashed as it was built: the
// types are registered before any dialog is.
void RegisterTemplateTypes(void)
{
    g_type_ensure(PANGO_TYPE_FONT_FAMILY);
    g_type_ensure(PANGO_TYPE_FONT_FACE);
}

// GLib's log ("Gtk-Message: GtkDialog mapped without a transient parent", the
// accessibility bus's warnings): written as GLib writes it while the host lets it through.
std::atomic<int (*)(void)> diagnosticsOn{nullptr};

void SetDiagnostics(int (*on)(void)) { diagnosticsOn.store(on); }

GLogWriterOutput WriteLogLine(GLogLevelFlags level, const GLogField *fields, gsize count, gpointer data)
{
    int (*on)(void) = diagnosticsOn.load();
    if (on && on()) return g_log_writer_default(level, fields, count, data);
    return G_LOG_WRITER_HANDLED;
}

void GtkThreadMain(void)
{
    static std::once_flag writerOnce;  // GLib takes a writer once, before its first line
    std::call_once(writerOnce, [] { g_log_set_writer_func(WriteLogLine, nullptr, nullptr); });
    // GTK would set the process's locale from the environment as it starts (setlocale).
    // The runtime keeps the C locale process-wide, and the libraries its other threads
    // call follow it: Xlib, which SDL gives the window titles to, then wrote WM_NAME in the
    // environment's encoding, of the type "UTF-8" no tool reads. The dialogs' thread alone
    // takes the user's locale, for GTK's translations and text.
    gtk_disable_setlocale();
    locale_t user = newlocale(LC_ALL_MASK, "", (locale_t)0);
    if (user) uselocale(user);
    gdk_set_allowed_backends("x11");
    // The host's end of a lost connection is set before GTK opens its display (a server
    // lost while GTK starts would meet Xlib's own end, an exit() that runs the process's
    // destructors on this thread), and again after it: GDK sets handlers of its own as it
    // starts.
    bool hosted = hostLost.load() != nullptr;
    if (hosted) XSetIOErrorHandler(OnConnectionLost);
    int ok = gtk_init_check(nullptr, nullptr) ? 1 : -1;
    if (hosted) XSetIOErrorHandler(OnConnectionLost);
    if (ok > 0) RegisterTemplateTypes();
    // A host says a display that would not open itself, once it knows whether the
    // server was lost meanwhile.
    if (ok < 0 && !hosted) {
        const char *name = getenv("DISPLAY");
        fprintf(stderr, "lumivarra: the desktop dialogs could not open the display %s\n", name ? name : "(none)");
    }
    {
        std::lock_guard<std::mutex> hold(gtkState.lock);
        gtkState.started = ok;
    }
    gtkState.changed.notify_all();
    if (ok > 0) gtk_main();
    if (user) {
        uselocale(LC_GLOBAL_LOCALE);
        freelocale(user);
    }
}

// ---- Dialog pieces ------------------------------------------------------------------------

void OnRealize(GtkWidget *widget, gpointer data)
{
    unsigned long parent = (unsigned long)(uintptr_t)data;
    GdkDisplay *display = gtk_widget_get_display(widget);
    if (!parent || !GDK_IS_X11_DISPLAY(display)) return;
    // A window gone meanwhile must not end the program through GTK's X error handler.
    gdk_x11_display_error_trap_push(display);
    GdkWindow *foreign = gdk_x11_window_foreign_new_for_display(display, parent);
    if (foreign) {
        gdk_window_set_transient_for(gtk_widget_get_window(widget), foreign);
        g_object_unref(foreign);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
}

// ---- Where a dialog opens ------------------------------------------------------------------

// The parent window's inside on the screen: true when it could be read (a window gone
// meanwhile is no parent).
bool ParentArea(GdkDisplay *display, unsigned long parent, GdkRectangle *area)
{
    if (!parent || !GDK_IS_X11_DISPLAY(display)) return false;
    Display *x = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes a;
    Window child;
    bool found = XGetWindowAttributes(x, parent, &a) &&
                 XTranslateCoordinates(x, parent, a.root, 0, 0, &area->x, &area->y, &child) && a.width > 0 &&
                 a.height > 0;
    gdk_x11_display_error_trap_pop_ignored(display);
    if (found) area->width = a.width, area->height = a.height;
    return found;
}

int ClampCoordinate(long long v)
{
    const long long limit = 32767;  // X keeps window places in 16 bits
    return (int)(v < -limit ? -limit : v > limit ? limit : v);
}

// One axis of the dialog's place: the script's coordinate (special ones against the
// monitor), or centred over the parent (the monitor without one) and kept on the monitor
// where it fits.
int PlaceAxis(const lvGtkRequest *r, int axis, int given, int size, int parentStart, int parentSize, int start,
              int extent)
{
    if (given != LV_GTK_NOPOSITION) {
        int resolved = r->place ? r->place(axis, given, size, extent) : given;
        return ClampCoordinate(resolved == given ? (long long)given : (long long)start + resolved);
    }
    long long v = (long long)parentStart + ((long long)parentSize - size) / 2;
    if (v + size > (long long)start + extent) v = (long long)start + extent - size;
    if (v < start) v = start;
    return ClampCoordinate(v);
}

// The file chooser inside a file dialog (null: none).
GtkWidget *FileChooserIn(GtkWidget *widget)
{
    if (GTK_IS_FILE_CHOOSER_WIDGET(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget *found = nullptr;
    for (GList *c = children; c && !found; c = c->next) found = FileChooserIn((GtkWidget *)c->data);
    g_list_free(children);
    return found;
}

// The work area of the monitor at the point (null: the primary monitor).
GdkRectangle WorkArea(GdkDisplay *display, const GdkPoint *at)
{
    GdkMonitor *monitor = at ? gdk_display_get_monitor_at_point(display, at->x, at->y)
                             : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area = {0, 0, 0, 0};
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    return area;
}

// The frame the window manager says it puts round the dialog (_NET_FRAME_EXTENTS on
// the dialog's own window), when it has said so.
bool ReadFrameExtents(GtkWidget *dialog, GtkBorder *frame)
{
    GdkDisplay *display = gtk_widget_get_display(dialog);
    GdkWindow *window = gtk_widget_get_window(dialog);
    if (!window || !GDK_IS_X11_DISPLAY(display)) return false;
    Display *x = GDK_DISPLAY_XDISPLAY(display);
    Atom extents = gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS");
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    gdk_x11_display_error_trap_push(display);
    bool read = XGetWindowProperty(x, GDK_WINDOW_XID(window), extents, 0, 4, False, XA_CARDINAL, &type, &format,
                                   &count, &after, &data) == Success &&
                type == XA_CARDINAL && format == 32 && count == 4;
    if (read) {
        const long *v = (const long *)data;
        auto side = [](long n) { return (gint16)(n < 0 ? 0 : n > 1000 ? 1000 : n); };
        *frame = {side(v[0]), side(v[1]), side(v[2]), side(v[3])};
    }
    if (data) XFree(data);
    gdk_x11_display_error_trap_pop_ignored(display);
    return read;
}

// The frame a window manager will put round the realized dialog (left, right, top,
// bottom), asked of it before the dialog is mapped; none without a window manager, or
// with one that does not say (within a second). A window manager too busy to say in
// time says it as it frames the dialog: the dialog is fitted again then (OnMapped).
GtkBorder FrameOf(GtkWidget *dialog)
{
    GtkBorder frame = {0, 0, 0, 0};
    GdkDisplay *display = gtk_widget_get_display(dialog);
    GdkWindow *window = gtk_widget_get_window(dialog);
    if (!window || !GDK_IS_X11_DISPLAY(display) ||
        !gdk_x11_screen_supports_net_wm_hint(gtk_widget_get_screen(dialog),
                                             gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS")))
        return frame;
    Display *x = GDK_DISPLAY_XDISPLAY(display);
    Window own = GDK_WINDOW_XID(window);
    XEvent ask = {};
    ask.xclient.type = ClientMessage;
    ask.xclient.window = own;
    ask.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_REQUEST_FRAME_EXTENTS");
    ask.xclient.format = 32;
    gdk_x11_display_error_trap_push(display);
    XSendEvent(x, GDK_WINDOW_XID(gdk_screen_get_root_window(gtk_widget_get_screen(dialog))), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &ask);
    XFlush(x);
    gdk_x11_display_error_trap_pop_ignored(display);
    for (int i = 0; i < 200; i++) {
        if (ReadFrameExtents(dialog, &frame)) break;
        g_usleep(5000);
    }
    return frame;
}

// The scrolled lists inside the dialog asked for their own least size (the font chooser's
// list 400x300, which with the rest makes the dialog at least 480 high): where the least
// size of the dialog is larger than room, they ask for less, down to a few lines.
void ShrinkListsToFit(GtkWidget *dialog, int roomWidth, int roomHeight)
{
    GtkRequisition least;
    gtk_widget_get_preferred_size(dialog, &least, nullptr);
    int overWidth = least.width - roomWidth, overHeight = least.height - roomHeight;
    if (overWidth <= 0 && overHeight <= 0) return;
    std::vector<GtkWidget *> pending = {dialog};
    while (!pending.empty()) {
        GtkWidget *widget = pending.back();
        pending.pop_back();
        if (GTK_IS_SCROLLED_WINDOW(widget)) {
            const int fewest = 64;
            int width = -1, height = -1;
            gtk_widget_get_size_request(widget, &width, &height);
            if (overWidth > 0 && width > fewest) width = std::max(fewest, width - overWidth);
            if (overHeight > 0 && height > fewest) height = std::max(fewest, height - overHeight);
            gtk_widget_set_size_request(widget, width, height);
            continue;
        }
        if (!GTK_IS_CONTAINER(widget)) continue;
        GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList *c = children; c; c = c->next) pending.push_back((GtkWidget *)c->data);
        g_list_free(children);
    }
}

// The scrolled parts this module made (bodies, the message box's buttons) in the window.
void CollectScrolledParts(GtkWidget *widget, std::vector<GtkScrolledWindow *> *parts)
{
    if (GTK_IS_SCROLLED_WINDOW(widget) && g_object_get_data(G_OBJECT(widget), "lv-fits")) {
        parts->push_back(GTK_SCROLLED_WINDOW(widget));
        return;
    }
    if (!GTK_IS_CONTAINER(widget)) return;
    GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList *c = children; c; c = c->next) CollectScrolledParts((GtkWidget *)c->data, parts);
    g_list_free(children);
}

// Each scrolled part gets the height its contents take at the width the window gives it
// (a scrolled window asks for its contents' height at their narrowest, which for buttons
// that wrap is one a row), and where together they are more than the room leaves them, the
// smaller ones are shown whole and the others share the rest, scrolling.
void FitScrolledParts(GtkWindow *window, int width, int roomHeight)
{
    std::vector<GtkScrolledWindow *> parts;
    CollectScrolledParts(GTK_WIDGET(window), &parts);
    if (parts.empty()) return;
    std::vector<int> need(parts.size());
    int needed = 0;
    for (size_t i = 0; i < parts.size(); i++) {
        GtkWidget *inside = gtk_bin_get_child(GTK_BIN(parts[i]));
        if (!inside) continue;
        // What stands round the contents across: measured by making them wider than all
        // else in the window.
        const int wide = 20000;
        int requestWidth = -1, requestHeight = -1;
        gtk_widget_get_size_request(inside, &requestWidth, &requestHeight);
        gtk_widget_set_size_request(inside, wide, requestHeight);
        int leastWidth = 0, naturalWidth = 0;
        gtk_widget_get_preferred_width(GTK_WIDGET(window), &leastWidth, &naturalWidth);
        gtk_widget_set_size_request(inside, requestWidth, requestHeight);
        int insideWidth = std::max(1, width - (leastWidth - wide));
        int leastHeight = 0, naturalHeight = 0;
        gtk_widget_get_preferred_height_for_width(inside, insideWidth, &leastHeight, &naturalHeight);
        need[i] = naturalHeight;
        needed += naturalHeight;
        gtk_scrolled_window_set_propagate_natural_height(parts[i], FALSE);
        gtk_scrolled_window_set_min_content_height(parts[i], naturalHeight);
    }
    if (roomHeight <= 0) return;
    int least = 0, whole = 0;
    gtk_widget_get_preferred_height_for_width(GTK_WIDGET(window), width, &least, &whole);
    // A few pixels are kept for the borders the parts draw round their contents.
    int room = roomHeight - (whole - needed) - 8;
    if (needed <= room) return;
    std::vector<size_t> order(parts.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return need[a] < need[b]; });
    const int fewest = 48;  // a part shows a couple of lines at least
    for (size_t k = 0; k < order.size(); k++) {
        size_t i = order[k];
        int share = std::max(0, room) / (int)(order.size() - k);
        int given = std::min(need[i], std::max(share, fewest));
        room -= given;
        gtk_scrolled_window_set_min_content_height(parts[i], given);
    }
}

// The size a dialog of wrapping contents (the message box, the text and list dialogs,
// the font and colour choosers) opens at within the room: its own width where that fits,
// and the height its contents need at that width (a body wrapped to it, buttons in as
// many rows as it takes), where that fits; its scrolled parts take what is left. A width
// or height the script gave is taken where it is larger, within the room as well.
void FitDefaultSize(GtkWindow *window, int givenWidth, int givenHeight, int roomWidth, int roomHeight)
{
    GtkRequisition least, natural;
    gtk_widget_get_preferred_size(GTK_WIDGET(window), &least, &natural);
    int width = std::max(natural.width, givenWidth);
    if (roomWidth > 0) width = std::min(width, roomWidth);
    width = std::max(width, least.width);
    FitScrolledParts(window, width, roomHeight);
    int leastHeight = 0, naturalHeight = 0;
    gtk_widget_get_preferred_height_for_width(GTK_WIDGET(window), width, &leastHeight, &naturalHeight);
    int height = std::max(naturalHeight, givenHeight);
    if (roomHeight > 0) height = std::min(height, roomHeight);
    height = std::max(height, leastHeight);
    gtk_window_set_default_size(window, width, height);
}

// Sizes and places the dialog before it is shown: a window manager takes the place as the
// program's own (user position), and without one it is where the window opens. A file
// dialog takes the size its chooser asks for as it is shown: it is asked for first.
//
// GTK counts in its own pixels, which on a scaled desktop (GDK_SCALE=2) are several of
// the screen's; the parent's place, the frame and the script's coordinates and sizes are
// the screen's. The place is worked out in the screen's and given to GTK in its own: a
// dialog mixing them landed in the screen's far corner.
void PlaceDialogWindow(GtkWidget *dialog, const lvGtkRequest *r)
{
    GtkWindow *window = GTK_WINDOW(dialog);
    gtk_widget_realize(dialog);
    const int scale = std::max(1, gdk_window_get_scale_factor(gtk_widget_get_window(dialog)));
    // Fitted again once mapped (OnMapped), a file dialog keeps the size its chooser took.
    const bool again = gtk_widget_get_mapped(dialog);
    const bool chooser = FileChooserIn(dialog) != nullptr;
    if (chooser && !again && (r->width > 0 || r->height > 0))
        gtk_window_set_default_size(window, r->width > 0 ? r->width / scale : -1, r->height > 0 ? r->height / scale : -1);
    GdkDisplay *display = gtk_widget_get_display(dialog);
    GdkRectangle parent = {0, 0, 0, 0};  // the screen's pixels
    bool haveParent = ParentArea(display, r->parentWindow, &parent);
    GdkPoint centre = {(parent.x + parent.width / 2) / scale, (parent.y + parent.height / 2) / scale};
    GdkRectangle area = WorkArea(display, haveParent ? &centre : nullptr);
    area = {area.x * scale, area.y * scale, area.width * scale, area.height * scale};
    if (!haveParent) parent = area;
    if (chooser && !again) g_signal_emit_by_name(FileChooserIn(dialog), "default-size-changed");
    // The file chooser asks for a size of its own (some 1100x820), again as it is mapped,
    // larger than a small screen: without a window manager to fit it, its buttons were
    // below the screen. No dialog, with the frame a window manager puts round it, is
    // larger than the work area of its monitor: GTK keeps every size it asks for within
    // the hint, and a window manager does too. What the dialog needs at least is made to
    // fit as well (the font chooser's, 480 high, ran off a screen of 480 under a title bar).
    GtkBorder frame = FrameOf(dialog);
    auto *used = (GtkBorder *)g_object_get_data(G_OBJECT(dialog), "lv-frame-used");
    if (!used) {
        used = g_new0(GtkBorder, 1);
        g_object_set_data_full(G_OBJECT(dialog), "lv-frame-used", used, g_free);
    }
    *used = frame;
    // The room in GTK's pixels (a frame's part of one counts whole).
    int roomWidth = (area.width - frame.left - frame.right) / scale,
        roomHeight = (area.height - frame.top - frame.bottom) / scale;
    if (roomWidth > 0 && roomHeight > 0) {
        ShrinkListsToFit(dialog, roomWidth, roomHeight);
        GdkGeometry most = {};
        most.max_width = roomWidth;
        most.max_height = roomHeight;
        gtk_window_set_geometry_hints(window, nullptr, &most, GDK_HINT_MAX_SIZE);
    }
    if (!chooser)
        FitDefaultSize(window, r->width > 0 ? r->width / scale : 0, r->height > 0 ? r->height / scale : 0, roomWidth,
                       roomHeight);
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    if (roomWidth > 0 && roomHeight > 0) {
        width = std::min(width, roomWidth);
        height = std::min(height, roomHeight);
    }
    // Fitted again once shown: the size it has is made to fit the room as well.
    if (again) gtk_window_resize(window, width, height);
    // Placed by its frame's outer corner, as a window manager places it.
    width = width * scale + frame.left + frame.right;
    height = height * scale + frame.top + frame.bottom;
    int x = PlaceAxis(r, 0, r->x, width, parent.x, parent.width, area.x, area.width);
    int y = PlaceAxis(r, 1, r->y, height, parent.y, parent.height, area.y, area.height);
    gtk_window_move(window, x / scale, y / scale);
}

// The dialog's WM_CLASS is the applet's windows' (set once it is realized, before it is
// mapped, where a window manager reads it): GTK would name it after this process's
// program, and a window manager would group the dialogs as another program's.
void SetDialogClass(GtkWidget *dialog, const lvGtkRequest *r)
{
    GdkWindow *window = gtk_widget_get_window(dialog);
    GdkDisplay *display = gtk_widget_get_display(dialog);
    if (r->classInstance.empty() || r->className.empty() || !window || !GDK_IS_X11_DISPLAY(display)) return;
    XClassHint hint;
    hint.res_name = (char *)r->classInstance.c_str();
    hint.res_class = (char *)r->className.c_str();
    XSetClassHint(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(window), &hint);
}

struct lvHookCall {
    GtkWidget *dialog;
    const lvGtkRequest *request;
};

gboolean RunHook(gpointer data)
{
    lvHookCall *call = (lvHookCall *)data;
    lvGtkTestHook hook;
    void *user;
    {
        std::lock_guard<std::mutex> hold(gtkState.lock);
        hook = gtkState.hook;
        user = gtkState.hookUser;
    }
    if (hook) hook(call->dialog, call->request, user);
    g_object_unref(call->dialog);
    delete call;
    return G_SOURCE_REMOVE;
}

// A window manager gives a new dialog the keyboard; without one the display keeps it and
// the dialog's Return and typing go nowhere. The focus is asked for as the menus do: from
// the window manager where there is one (its _NET_ACTIVE_WINDOW), else set outright.
gboolean TakeFocusWhenMapped(GtkWidget *widget, GdkEvent *, gpointer)
{
    GdkDisplay *display = gtk_widget_get_display(widget);
    if (GdkWindow *own = gtk_widget_get_window(widget); own && GDK_IS_X11_DISPLAY(display)) {
        gdk_x11_display_error_trap_push(display);
        gdk_window_focus(own, GDK_CURRENT_TIME);
        gdk_x11_display_error_trap_pop_ignored(display);
    }
    return FALSE;
}

gboolean OnMapped(GtkWidget *widget, GdkEvent *event, gpointer data)
{
    // A window manager that did not say its frame before the dialog was placed (a busy
    // one) has said it now, as it framed the dialog: with it the dialog may reach past the
    // work area by the frame's height. It is fitted and placed again with the frame.
    auto *used = (const GtkBorder *)g_object_get_data(G_OBJECT(widget), "lv-frame-used");
    GtkBorder frame;
    if (used && ReadFrameExtents(widget, &frame) &&
        (frame.left != used->left || frame.right != used->right || frame.top != used->top ||
         frame.bottom != used->bottom))
        PlaceDialogWindow(widget, (const lvGtkRequest *)data);
    TakeFocusWhenMapped(widget, event, nullptr);
    // The hook runs once the dialog is on screen, from the main loop, as a user would.
    g_object_ref(widget);
    g_idle_add(RunHook, new lvHookCall{widget, (const lvGtkRequest *)data});
    return FALSE;
}

// The edit field keeps the last text that fits the maximum length (whole characters)
// and, when numerical, is a number.
struct lvEntryGuard {
    const lvGtkRequest *request;
    std::string lastGood;
    bool busy;
};

void OnEntryChanged(GtkEditable *editable, gpointer data)
{
    lvEntryGuard *guard = (lvEntryGuard *)data;
    if (guard->busy) return;
    const lvGtkRequest *r = guard->request;
    std::string text = gtk_entry_get_text(GTK_ENTRY(editable));
    bool good = true;
    if (r->maxLength > 0 && text.size() > (size_t)r->maxLength) {
        text.resize(r->cutAt ? r->cutAt(text.c_str(), (size_t)r->maxLength) : (size_t)r->maxLength);
        good = false;
    }
    if (r->numeric && r->isNumber && !r->isNumber(text.c_str())) text = guard->lastGood, good = false;
    guard->lastGood = text;
    if (!good) {
        guard->busy = true;
        gtk_entry_set_text(GTK_ENTRY(editable), text.c_str());
        gtk_editable_set_position(editable, -1);
        guard->busy = false;
    }
}

// GTK matches patterns case for case; names are matched here without regard to case, as
// the desktops this runtime's scripts come from do: "*.png" becomes "*.[pP][nN][gG]".
// Sets the pattern writes itself are kept.
std::string CaselessPattern(const std::string &pattern)
{
    std::string out;
    int inSet = 0;
    for (char c : pattern) {
        if (inSet) {
            if (c == ']' && inSet > 1) inSet = 0;
            else inSet++;
            out += c;
        } else if (c == '[') {
            inSet = 1;
            out += c;
        } else if (g_ascii_isalpha(c)) {
            out += '[';
            out += g_ascii_tolower(c);
            out += g_ascii_toupper(c);
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

void AddFilter(GtkFileChooser *chooser, const lvGtkFilter &f)
{
    GtkFileFilter *filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, (f.description.empty() ? f.patterns : f.description).c_str());
    size_t start = 0;
    for (;;) {
        size_t semi = f.patterns.find(';', start);
        std::string one = f.patterns.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        // "*.*" means every file, names without a dot among them.
        if (one == "*.*") one = "*";
        if (!one.empty()) gtk_file_filter_add_pattern(filter, CaselessPattern(one).c_str());
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    gtk_file_chooser_add_filter(chooser, filter);
}

// ---- Contents that fit any room ---------------------------------------------------------

// The text with a place to break a line (a zero-width space) after every 32 characters
// of a run without one: the text layout breaks a word longer than a line character by
// character at a cost that grows with the square of its length, and a body of 65,536
// bytes with no space held the dialog helper for minutes before its dialog showed.
std::string Breakable(const std::string &text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    int run = 0;
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = (unsigned char)text[i];
        bool lead = (c & 0xC0) != 0x80;
        if (lead && run >= 32) {
            out += "\xE2\x80\x8B";
            run = 0;
        }
        out += (char)c;
        if (c == ' ' || c == '\t' || c == '\n' || c == '-') run = 0;
        else if (lead) run++;
    }
    return out;
}

// A body text as the dialogs show it: wrapped at a readable width, inside a word too where
// one is longer than a line, and scrolled where it is taller than the room the dialog has
// (a body of a line's width, or of one line, asks for no more than it needs).
GtkWidget *BodyView(const std::string &body)
{
    GtkWidget *label = gtk_label_new(Breakable(body).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 72);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_yalign(GTK_LABEL(label), 0);
    GtkWidget *scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroll), TRUE);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroll), TRUE);
    gtk_container_add(GTK_CONTAINER(scroll), label);
    g_object_set_data(G_OBJECT(scroll), "lv-fits", GINT_TO_POINTER(1));
    gtk_widget_show_all(scroll);
    return scroll;
}

void OnButtonClicked(GtkButton *button, gpointer data)
{
    int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "lv-response"));
    gtk_dialog_response(GTK_DIALOG(data), index);
}

// A message box with no button of Return's: nothing holds the focus when it opens, and
// Return answers as Escape does until the user moves the focus (Tab, the arrows) onto a
// button, which Return then presses. Whatever focus GTK gave the window by itself does not
// count, however early the Return comes.
gboolean ReturnPressesNoButton(GtkWidget *dialog, GdkEventKey *event, gpointer)
{
    switch (event->keyval) {
    case GDK_KEY_Tab: case GDK_KEY_ISO_Left_Tab: case GDK_KEY_KP_Tab:
    case GDK_KEY_Left: case GDK_KEY_Right: case GDK_KEY_Up: case GDK_KEY_Down:
        g_object_set_data(G_OBJECT(dialog), "lv-focus-moved", GINT_TO_POINTER(1));
        return FALSE;
    case GDK_KEY_Return: case GDK_KEY_KP_Enter: case GDK_KEY_ISO_Enter:
        break;
    default:
        return FALSE;
    }
    GtkWidget *focus = g_object_get_data(G_OBJECT(dialog), "lv-focus-moved") ? gtk_window_get_focus(GTK_WINDOW(dialog))
                                                                               : nullptr;
    if (focus && GTK_IS_BUTTON(focus)) return FALSE;
    // The cell round a button stands for its button.
    if (focus && GTK_IS_FLOW_BOX_CHILD(focus))
        if (GtkWidget *button = gtk_bin_get_child(GTK_BIN(focus)); button && GTK_IS_BUTTON(button)) {
            gtk_widget_activate(button);
            return TRUE;
        }
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    return TRUE;
}

// GTK gives a window shown without a focus its first button: taken back once shown, so
// that no button looks like Return's.
gboolean DropFirstFocus(GtkWidget *dialog, GdkEvent *, gpointer)
{
    if (!g_object_get_data(G_OBJECT(dialog), "lv-focus-moved")) gtk_window_set_focus(GTK_WINDOW(dialog), nullptr);
    return FALSE;
}

// A message box's buttons, in rows that wrap to the dialog's width and scroll where they
// are more than its height: in one row they made a dialog wider than the screen. A label
// shows at most three lines (its whole text is its tooltip). Labels as the script wrote
// them: an underscore is no mnemonic. Return presses the button returnButton (holding the
// focus); with -1, none (ReturnPressesNoButton).
GtkWidget *ButtonRows(GtkWidget *dialog, const std::vector<std::string> &labels, int returnButton)
{
    GtkWidget *flow = gtk_flow_box_new();
    gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(flow), GTK_SELECTION_NONE);
    gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(flow), TRUE);
    gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(flow), std::max<guint>(1, (guint)labels.size()));
    gtk_flow_box_set_column_spacing(GTK_FLOW_BOX(flow), 6);
    gtk_flow_box_set_row_spacing(GTK_FLOW_BOX(flow), 6);
    // Rows centred: aligned to the end, GTK put every row past the third off the box's
    // right edge, unseen and out of the scrolling's reach.
    gtk_widget_set_halign(flow, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(flow, GTK_ALIGN_END);
    GtkWidget *first = nullptr;
    if (returnButton < 0 || (size_t)returnButton >= labels.size()) {
        g_signal_connect(dialog, "key-press-event", G_CALLBACK(ReturnPressesNoButton), nullptr);
        g_signal_connect(dialog, "map-event", G_CALLBACK(DropFirstFocus), nullptr);
    }
    for (size_t i = 0; i < labels.size(); i++) {
        GtkWidget *button = gtk_button_new_with_label(Breakable(labels[i]).c_str());
        if (GtkWidget *text = gtk_bin_get_child(GTK_BIN(button)); GTK_IS_LABEL(text)) {
            gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
            gtk_label_set_line_wrap_mode(GTK_LABEL(text), PANGO_WRAP_WORD_CHAR);
            gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
            gtk_label_set_lines(GTK_LABEL(text), 3);
            gtk_label_set_max_width_chars(GTK_LABEL(text), 40);
            gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
            if (labels[i].size() > 40) gtk_widget_set_tooltip_text(button, labels[i].c_str());
        }
        g_object_set_data(G_OBJECT(button), "lv-response", GINT_TO_POINTER((int)i));
        g_signal_connect(button, "clicked", G_CALLBACK(OnButtonClicked), dialog);
        gtk_widget_set_can_default(button, TRUE);
        gtk_container_add(GTK_CONTAINER(flow), button);
        if ((int)i == returnButton) first = button;
    }
    // A cell that holds the keyboard's focus (Tab passes through it) presses its button.
    g_signal_connect(flow, "child-activated", G_CALLBACK(+[](GtkFlowBox *, GtkFlowBoxChild *cell, gpointer) {
                         if (GtkWidget *button = gtk_bin_get_child(GTK_BIN(cell))) gtk_widget_activate(button);
                     }),
                     nullptr);
    GtkWidget *scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroll), TRUE);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroll), TRUE);
    gtk_container_add(GTK_CONTAINER(scroll), flow);
    // The focus that Tab moves onto a button below the pane's edge scrolls it into view.
    gtk_flow_box_set_vadjustment(GTK_FLOW_BOX(flow), gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroll)));
    gtk_container_set_border_width(GTK_CONTAINER(scroll), 6);
    g_object_set_data(G_OBJECT(scroll), "lv-fits", GINT_TO_POINTER(1));
    gtk_widget_show_all(scroll);
    if (first) {
        gtk_window_set_default(GTK_WINDOW(dialog), first);
        gtk_window_set_focus(GTK_WINDOW(dialog), first);
    }
    return scroll;
}

// An open dialog answers with files that are there: a name typed into its location
// field (Ctrl+L) of a file that does not exist, or in a folder that does not, was handed
// back as chosen. The answer is held back, the dialog stays open and says why, until the
// names are those of files.
void OnOpenResponse(GtkDialog *dialog, int response, gpointer)
{
    if (response != GTK_RESPONSE_ACCEPT) return;
    GSList *names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::string missing;
    bool folderMissing = false;
    for (GSList *n = names; n; n = n->next) {
        const char *name = (const char *)n->data;
        if (missing.empty() && !g_file_test(name, G_FILE_TEST_IS_REGULAR)) {
            missing = name;
            char *folder = g_path_get_dirname(name);
            folderMissing = !g_file_test(folder, G_FILE_TEST_IS_DIR);
            g_free(folder);
        }
        g_free(n->data);
    }
    g_slist_free(names);
    // No name at all is GTK's own case (it does not answer without one).
    if (missing.empty()) return;
    g_signal_stop_emission_by_name(dialog, "response");
    GtkWidget *note = gtk_message_dialog_new(GTK_WINDOW(dialog), (GtkDialogFlags)(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                             folderMissing ? "The folder does not exist." : "The file does not exist.");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(note), "%s", missing.c_str());
    gtk_window_set_title(GTK_WINDOW(note), gtk_window_get_title(GTK_WINDOW(dialog)));
    gtk_window_set_keep_above(GTK_WINDOW(note), TRUE);
    g_signal_connect(note, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    g_signal_connect(note, "map-event", G_CALLBACK(TakeFocusWhenMapped), nullptr);
    gtk_widget_show(note);
}

GtkWidget *MakeDialog(lvGtkRequest *r, lvEntryGuard *guard, GtkListStore **store, GtkWidget **view)
{
    const char *title = r->title.c_str();
    switch (r->kind) {
    case LV_GTK_FILE:
    case LV_GTK_PATH: {
        GtkFileChooserAction action = r->kind == LV_GTK_PATH ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                      : r->mode == 2           ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                               : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkWidget *dialog = gtk_file_chooser_dialog_new(title, nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                        r->mode == 2 && r->kind == LV_GTK_FILE ? "_Save" : "_Open",
                                                        GTK_RESPONSE_ACCEPT, nullptr);
        GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, r->kind == LV_GTK_FILE && r->mode == 1);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, r->mode == 2);
        // A dialog given no folder opens where the applet works: left to itself GTK opens
        // an open dialog on its "Recent" view, empty for most applets' files.
        std::string folder = r->path;
        if (folder.empty()) {
            char *current = g_get_current_dir();
            folder = current;
            g_free(current);
        }
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        if (r->kind == LV_GTK_FILE) {
            if (r->mode == 2 && !r->file.empty()) gtk_file_chooser_set_current_name(chooser, r->file.c_str());
            else if (!r->file.empty()) {
                std::string full = r->file[0] == '/' ? r->file : folder + "/" + r->file;
                gtk_file_chooser_set_filename(chooser, full.c_str());
            }
            for (const lvGtkFilter &f : r->filters) AddFilter(chooser, f);
            if (r->mode != 2) g_signal_connect(dialog, "response", G_CALLBACK(OnOpenResponse), nullptr);
        }
        return dialog;
    }
    case LV_GTK_STRING:
    case LV_GTK_LIST: {
        GtkWidget *dialog = gtk_dialog_new_with_buttons(title, nullptr, GTK_DIALOG_MODAL, "_Cancel",
                                                        GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        GtkWidget *area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
        gtk_container_set_border_width(GTK_CONTAINER(area), 8);
        gtk_box_set_spacing(GTK_BOX(area), 6);
        if (!r->body.empty()) gtk_box_pack_start(GTK_BOX(area), BodyView(r->body), r->kind == LV_GTK_STRING, TRUE, 0);
        if (r->kind == LV_GTK_STRING) {
            GtkWidget *entry = gtk_entry_new();
            gtk_entry_set_text(GTK_ENTRY(entry), r->text.c_str());
            gtk_entry_set_visibility(GTK_ENTRY(entry), !r->password);
            gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
            guard->request = r;
            guard->lastGood = r->text;
            g_signal_connect(entry, "changed", G_CALLBACK(OnEntryChanged), guard);
            gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 0);
            *view = entry;
        } else {
            *store = gtk_list_store_new(1, G_TYPE_STRING);
            for (const std::string &item : r->items) {
                GtkTreeIter iter;
                gtk_list_store_append(*store, &iter);
                gtk_list_store_set(*store, &iter, 0, item.c_str(), -1);
            }
            GtkWidget *tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(*store));
            gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(tree), FALSE);
            gtk_tree_view_append_column(GTK_TREE_VIEW(tree),
                                        gtk_tree_view_column_new_with_attributes("", gtk_cell_renderer_text_new(),
                                                                                 "text", 0, nullptr));
            if (r->active >= 0 && (size_t)r->active < r->items.size()) {
                GtkTreePath *path = gtk_tree_path_new_from_indices(r->active, -1);
                gtk_tree_view_set_cursor(GTK_TREE_VIEW(tree), path, nullptr, FALSE);
                gtk_tree_path_free(path);
            }
            g_signal_connect_swapped(tree, "row-activated", G_CALLBACK(+[](GtkDialog *d) {
                                         gtk_dialog_response(d, GTK_RESPONSE_OK);
                                     }),
                                     dialog);
            GtkWidget *scroll = gtk_scrolled_window_new(nullptr, nullptr);
            gtk_widget_set_size_request(scroll, -1, 200);
            gtk_container_add(GTK_CONTAINER(scroll), tree);
            gtk_box_pack_start(GTK_BOX(area), scroll, TRUE, TRUE, 0);
            *view = tree;
        }
        gtk_widget_show_all(area);
        gtk_widget_grab_focus(*view);  // typing goes to the field or the list at once
        return dialog;
    }
    case LV_GTK_FONT: {
        // Without a title of the script's the chooser keeps its own.
        GtkWidget *dialog = *title ? gtk_font_chooser_dialog_new(title, nullptr)
                                   : GTK_WIDGET(g_object_new(GTK_TYPE_FONT_CHOOSER_DIALOG, nullptr));
        if (!r->text.empty()) {
            char size[32];
            g_ascii_formatd(size, sizeof(size), "%g", r->size > 0 ? r->size : 12);
            gtk_font_chooser_set_font(GTK_FONT_CHOOSER(dialog), (r->text + " " + size).c_str());
        }
        return dialog;
    }
    case LV_GTK_MESSAGE: {
        static const GtkMessageType types[] = {GTK_MESSAGE_OTHER, GTK_MESSAGE_INFO, GTK_MESSAGE_ERROR,
                                               GTK_MESSAGE_WARNING, GTK_MESSAGE_QUESTION};
        GtkMessageType type = r->active >= 0 && r->active <= 4 ? types[r->active] : GTK_MESSAGE_OTHER;
        GtkWidget *dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", "");
        gtk_window_set_title(GTK_WINDOW(dialog), title);
        // A box of fixed size opens as large as all it holds: this one opens at the size
        // that fits the room, and the user may make it larger.
        gtk_window_set_resizable(GTK_WINDOW(dialog), TRUE);
        // The body in place of the box's own text, which neither wraps a word longer than
        // a line nor scrolls.
        GtkWidget *message = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        GList *own = gtk_container_get_children(GTK_CONTAINER(message));
        for (GList *c = own; c; c = c->next) {
            gtk_widget_set_no_show_all((GtkWidget *)c->data, TRUE);
            gtk_widget_hide((GtkWidget *)c->data);
        }
        g_list_free(own);
        GtkWidget *body = BodyView(r->body.empty() ? " " : r->body);
        gtk_box_pack_start(GTK_BOX(message), body, TRUE, TRUE, 0);
        // The box holding the message takes the height the buttons leave.
        if (GtkWidget *holder = gtk_widget_get_parent(message); holder && GTK_IS_BOX(gtk_widget_get_parent(holder)))
            gtk_box_set_child_packing(GTK_BOX(gtk_widget_get_parent(holder)), holder, TRUE, TRUE, 0, GTK_PACK_START);
        gtk_widget_show_all(body);
        gtk_box_pack_end(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), ButtonRows(dialog, r->items, r->mode),
                         FALSE, TRUE, 0);
        // The dialog's own row of buttons stays empty: its margins go with it.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_widget_hide(gtk_dialog_get_action_area(GTK_DIALOG(dialog)));
        G_GNUC_END_IGNORE_DEPRECATIONS
        return dialog;
    }
    case LV_GTK_COLOR: {
        GtkWidget *dialog = gtk_color_chooser_dialog_new(title, nullptr);
        gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(dialog), FALSE);
        if (r->colour >= 0) {
            GdkRGBA rgba = {((r->colour >> 16) & 255) / 255.0, ((r->colour >> 8) & 255) / 255.0,
                            (r->colour & 255) / 255.0, 1.0};
            gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(dialog), &rgba);
        }
        return dialog;
    }
    }
    return nullptr;
}

void ReadAnswer(lvGtkRequest *r, GtkWidget *dialog, GtkWidget *view)
{
    switch (r->kind) {
    case LV_GTK_FILE:
    case LV_GTK_PATH: {
        GSList *names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList *n = names; n; n = n->next) {
            r->paths.emplace_back((const char *)n->data);
            g_free(n->data);
        }
        g_slist_free(names);
        if (r->paths.empty()) r->accepted = 0;
        break;
    }
    case LV_GTK_STRING:
        r->answerText = gtk_entry_get_text(GTK_ENTRY(view));
        break;
    case LV_GTK_LIST: {
        r->index = -1;
        GtkTreeModel *model;
        GtkTreeIter iter;
        if (gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), &model, &iter)) {
            GtkTreePath *path = gtk_tree_model_get_path(model, &iter);
            r->index = gtk_tree_path_get_indices(path)[0];
            gtk_tree_path_free(path);
        }
        if (r->index < 0) r->accepted = 0;
        break;
    }
    case LV_GTK_FONT: {
        PangoFontDescription *desc = gtk_font_chooser_get_font_desc(GTK_FONT_CHOOSER(dialog));
        if (!desc) {
            r->accepted = 0;
            break;
        }
        const char *family = pango_font_description_get_family(desc);
        r->answerText = family ? family : "";
        r->answerSize = (double)pango_font_description_get_size(desc) / PANGO_SCALE;
        r->weight = (int)pango_font_description_get_weight(desc);
        r->italic = pango_font_description_get_style(desc) != PANGO_STYLE_NORMAL;
        pango_font_description_free(desc);
        break;
    }
    case LV_GTK_COLOR: {
        GdkRGBA rgba;
        gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(dialog), &rgba);
        auto channel = [](double v) { return (int32_t)(v <= 0 ? 0 : v >= 1 ? 255 : v * 255 + 0.5); };
        r->answerColour = (channel(rgba.red) << 16) | (channel(rgba.green) << 8) | channel(rgba.blue);
        break;
    }
    case LV_GTK_MESSAGE:  // the response is the answer
        break;
    }
}

gboolean ShowDialog(gpointer data)
{
    lvJobRef *ref = (lvJobRef *)data;
    lvGtkJob *job;
    {
        // Taken once the script thread has handed the job over under this lock, so the
        // request it filled is seen whole (glib's queue lock is invisible to race checks).
        std::lock_guard<std::mutex> hold(gtkState.lock);
        job = ref->get();
    }
    lvGtkRequest *r = job->request;
    if (!job->cancelled) {
        lvEntryGuard guard = {nullptr, "", false};
        GtkListStore *store = nullptr;
        GtkWidget *view = nullptr;
        GtkWidget *dialog = MakeDialog(r, &guard, &store, &view);
        if (dialog) {
            g_signal_connect(dialog, "realize", G_CALLBACK(OnRealize), (gpointer)(uintptr_t)r->parentWindow);
            g_signal_connect(dialog, "map-event", G_CALLBACK(OnMapped), r);
            gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
            PlaceDialogWindow(dialog, r);
            SetDialogClass(dialog, r);
            job->dialog = dialog;
            int response = gtk_dialog_run(GTK_DIALOG(dialog));
            job->dialog = nullptr;
            if (r->kind == LV_GTK_MESSAGE) {
                // Escape and the close box answer GTK_RESPONSE_DELETE_EVENT: no button.
                r->index = !job->cancelled && response >= 0 && (size_t)response < r->items.size() ? response : -1;
                r->accepted = !job->cancelled;
            } else {
                r->accepted = !job->cancelled && (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK);
            }
            if (r->accepted) ReadAnswer(r, dialog, view);
            gtk_widget_destroy(dialog);
            if (store) g_object_unref(store);
        }
    }
    {
        std::lock_guard<std::mutex> hold(gtkState.lock);
        job->done = true;
    }
    gtkState.changed.notify_all();
    delete ref;
    return G_SOURCE_REMOVE;
}

gboolean CancelDialog(gpointer data)
{
    lvJobRef *ref = (lvJobRef *)data;
    lvGtkJob *job;
    {
        std::lock_guard<std::mutex> hold(gtkState.lock);
        job = ref->get();
    }
    job->cancelled = true;
    if (job->dialog) gtk_dialog_response(GTK_DIALOG(job->dialog), GTK_RESPONSE_CANCEL);
    delete ref;
    return G_SOURCE_REMOVE;
}

// Whether a session bus can be found without starting one: its address in the
// environment, or the per-user socket where the desktop keeps it.
bool SessionBusKnown(void)
{
    const char *address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    struct stat info;
    return runtime && *runtime && stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// GTK keeps the dialogs' state (the file chooser's size, sorting, last folder) through
// GSettings, whose desktop store (dconf) writes over the session bus. Without a bus each
// write prints a warning, dozens for one file dialog, over the run's own lines: the state
// then lives in memory for the run. Set once, before GTK loads, and only where the user
// chose no store.
void QuietWithoutSessionBus(void)
{
    if (!SessionBusKnown()) setenv("GSETTINGS_BACKEND", "memory", 0);
}

bool EnsureStarted(void)
{
    std::unique_lock<std::mutex> hold(gtkState.lock);
    if (gtkState.started == 0 && !gtkState.thread.joinable()) {
        QuietWithoutSessionBus();
        gtkState.thread = std::thread(GtkThreadMain);
    }
    gtkState.changed.wait(hold, [] { return gtkState.started != 0; });
    if (gtkState.started > 0) return true;
    // A display that would not open ended the GTK thread: it is joined here, once, so
    // that no finished thread is left to the process's end (the helper ends by _exit).
    if (gtkState.thread.joinable()) {
        std::thread ended = std::move(gtkState.thread);
        hold.unlock();
        ended.join();
    }
    return false;
}

int RunDialog(lvGtkRequest *request, int (*stopRequested)(void), void (*serve)(void))
{
    if (!getenv("DISPLAY") || !*getenv("DISPLAY")) return ERR_UNSUPPORTEDFEAT;
    if (!EnsureStarted()) return ERR_UNSUPPORTEDFEAT;
    // The job is handed over under the lock ShowDialog takes first.
    std::unique_lock<std::mutex> hold(gtkState.lock);
    lvJobRef job = std::make_shared<lvGtkJob>(lvGtkJob{request, nullptr, false, false});
    g_idle_add(ShowDialog, new lvJobRef(job));
    bool stopSent = false;
    // Serving, the wait wakes often enough to show a video's frames in time.
    const auto step = std::chrono::milliseconds(serve ? 5 : 100);
    while (!job->done) {
        gtkState.changed.wait_for(hold, step);
        if (!job->done && serve) {
            // Not under the lock: the serving may take a while (a repaint), and the GTK
            // thread takes the lock to hand the answer over.
            hold.unlock();
            serve();
            hold.lock();
        }
        if (!job->done && !stopSent && stopRequested && stopRequested()) {
            stopSent = true;
            g_idle_add(CancelDialog, new lvJobRef(job));
        }
    }
    return stopSent && !request->accepted ? ERR_USERABORT : 0;
}

void SetTestHook(lvGtkTestHook hook, void *user)
{
    std::lock_guard<std::mutex> hold(gtkState.lock);
    gtkState.hook = hook;
    gtkState.hookUser = user;
}

gboolean QuitMain(gpointer)
{
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

void Shutdown(void)
{
    bool running;
    {
        std::lock_guard<std::mutex> hold(gtkState.lock);
        running = gtkState.started > 0;
    }
    if (running) g_idle_add(QuitMain, nullptr);
    if (gtkState.thread.joinable()) gtkState.thread.join();
    std::lock_guard<std::mutex> hold(gtkState.lock);
    gtkState.started = 0;
}

const lvGtkModule moduleTable = {RunDialog, SetTestHook, Shutdown, SetDiagnostics, SetDisplayLostHandler};

}  // namespace

extern "C" __attribute__((visibility("default"))) const lvGtkModule *LvGtkDialogModule(void)
{
    return &moduleTable;
}

// The dialog helper's test hook for the message box's buttons (LV_DIALOG_TEST_HOOK): once
// a dialog is mapped it writes, every twentieth of a second, where each of its buttons lies
// on the screen and what of it shows, into the file LV_BUTTONS_REPORT names (written
// whole under a new name, then renamed over it). Lines, in the screen's pixels:
//   pane X Y W H            the part of the button pane that shows (within the window)
//   scroll VALUE UPPER PAGE the pane's vertical scrolling
//   button N X Y W H SHOWN FOCUS   N from 1; SHOWN 1 when the whole button shows;
//                                  FOCUS 1 when it or its cell has the keyboard's focus
// The buttons are GTK's own widgets, which have no window of their own on the server.
#include "ui/gtk_module.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct lvButtonsWatch {
    GtkWidget *dialog;
    std::string report;
};

void CollectButtons(GtkWidget *widget, std::vector<GtkWidget *> *buttons, GtkWidget **pane)
{
    if (GTK_IS_BUTTON(widget) && GTK_IS_FLOW_BOX_CHILD(gtk_widget_get_parent(widget))) {
        buttons->push_back(widget);
        return;
    }
    if (GTK_IS_SCROLLED_WINDOW(widget) && GTK_IS_VIEWPORT(gtk_bin_get_child(GTK_BIN(widget))) &&
        GTK_IS_FLOW_BOX(gtk_bin_get_child(GTK_BIN(gtk_bin_get_child(GTK_BIN(widget))))))
        *pane = widget;
    if (!GTK_IS_CONTAINER(widget)) return;
    GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList *c = children; c; c = c->next) CollectButtons((GtkWidget *)c->data, buttons, pane);
    g_list_free(children);
}

// A widget's rectangle in the screen's pixels.
GdkRectangle OnScreen(GtkWidget *widget, GtkWidget *top, int scale, int originX, int originY)
{
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
    return {(originX + x) * scale, (originY + y) * scale, a.width * scale, a.height * scale};
}

bool Inside(const GdkRectangle &r, const GdkRectangle &room)
{
    return r.x >= room.x && r.y >= room.y && r.x + r.width <= room.x + room.width &&
           r.y + r.height <= room.y + room.height;
}

gboolean Report(gpointer data)
{
    auto *watch = (lvButtonsWatch *)data;
    GtkWidget *top = watch->dialog;
    GdkWindow *window = gtk_widget_get_window(top);
    if (!window || !gtk_widget_get_mapped(top)) return G_SOURCE_CONTINUE;
    const int scale = std::max(1, gdk_window_get_scale_factor(window));
    int originX = 0, originY = 0;
    gdk_window_get_origin(window, &originX, &originY);
    std::vector<GtkWidget *> buttons;
    GtkWidget *pane = nullptr;
    CollectButtons(top, &buttons, &pane);
    GdkRectangle shown = {originX * scale, originY * scale, gdk_window_get_width(window) * scale,
                          gdk_window_get_height(window) * scale};
    GdkScreen *screen = gtk_widget_get_screen(top);
    // The whole screen (every monitor), which the monitor calls do not give in one.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkRectangle screenArea = {0, 0, gdk_screen_get_width(screen) * scale, gdk_screen_get_height(screen) * scale};
    G_GNUC_END_IGNORE_DEPRECATIONS
    gdk_rectangle_intersect(&shown, &screenArea, &shown);
    std::string text;
    char line[200];
    if (pane) {
        GdkRectangle p = OnScreen(pane, top, scale, originX, originY);
        gdk_rectangle_intersect(&p, &shown, &shown);
        GtkAdjustment *v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(pane));
        snprintf(line, sizeof line, "pane %d %d %d %d\nscroll %d %d %d\n", shown.x, shown.y, shown.width,
                 shown.height, (int)gtk_adjustment_get_value(v), (int)gtk_adjustment_get_upper(v),
                 (int)gtk_adjustment_get_page_size(v));
        text += line;
    }
    GtkWidget *focus = gtk_window_get_focus(GTK_WINDOW(top));
    for (size_t i = 0; i < buttons.size(); i++) {
        GdkRectangle r = OnScreen(buttons[i], top, scale, originX, originY);
        bool focused = focus && (focus == buttons[i] || focus == gtk_widget_get_parent(buttons[i]));
        snprintf(line, sizeof line, "button %zu %d %d %d %d %d %d\n", i + 1, r.x, r.y, r.width, r.height,
                 Inside(r, shown) ? 1 : 0, focused ? 1 : 0);
        text += line;
    }
    std::string fresh = watch->report + ".new";
    if (FILE *out = fopen(fresh.c_str(), "w")) {
        fputs(text.c_str(), out);
        fclose(out);
        rename(fresh.c_str(), watch->report.c_str());
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void LvDialogTestHook(void *dialog, const lvGtkRequest *, void *)
{
    const char *report = getenv("LV_BUTTONS_REPORT");
    if (!report || !*report) return;
    auto *watch = new lvButtonsWatch{GTK_WIDGET(dialog), report};
    guint source = g_timeout_add_full(G_PRIORITY_DEFAULT, 50, Report, watch,
                                      [](gpointer data) { delete (lvButtonsWatch *)data; });
    // The reports end with the dialog.
    g_signal_connect_swapped(dialog, "destroy", G_CALLBACK(+[](gpointer id, GtkWidget *) {
                                 g_source_remove(GPOINTER_TO_UINT(id));
                             }),
                             GUINT_TO_POINTER(source));
}

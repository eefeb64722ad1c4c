// The dialog helper's test hook for runs that open many dialogs (LV_DIALOG_TEST_HOOK): each
// dialog is cancelled as soon as it is mapped, as Escape would, but one titled "Held",
// which stays open for the test to look at the run meanwhile.
#include "ui/gtk_module.h"

#include <gtk/gtk.h>

extern "C" __attribute__((visibility("default"))) void LvDialogTestHook(void *dialog, const lvGtkRequest *request,
                                                                         void *)
{
    if (request->title == "Held") return;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
}

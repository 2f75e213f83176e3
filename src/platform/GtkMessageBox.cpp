#include "platform/GtkMessageBox.h"

#include <gtk/gtk.h>

#include "platform/MessageBox.h"

namespace platform {

namespace {

struct DialogRequest {
    const std::string* text;
    const std::string* title;
    MessageIcon icon;
    GMutex mutex;
    GCond done;
    bool finished = false;
};

void RunDialog(const std::string& text, const std::string& title, MessageIcon icon) {
    GtkMessageType type = GTK_MESSAGE_WARNING;
    if (icon == MessageIcon::Information) type = GTK_MESSAGE_INFO;
    if (icon == MessageIcon::Error) type = GTK_MESSAGE_ERROR;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

gboolean RunDialogOnMainThread(gpointer data) {
    auto* request = static_cast<DialogRequest*>(data);
    RunDialog(*request->text, *request->title, request->icon);
    g_mutex_lock(&request->mutex);
    request->finished = true;
    g_cond_signal(&request->done);
    g_mutex_unlock(&request->mutex);
    return G_SOURCE_REMOVE;
}

GThread* g_guiThread = nullptr;

void ShowGtkMessageBox(const std::string& text, const std::string& title, MessageIcon icon) {
    if (g_thread_self() == g_guiThread) {
        RunDialog(text, title, icon);
        return;
    }
    // GTK belongs to the window thread: hand the dialog over and wait until it is closed.
    DialogRequest request{&text, &title, icon, {}, {}};
    g_mutex_init(&request.mutex);
    g_cond_init(&request.done);
    // An idle source, never an invoke: with no loop running on the window thread (the main window still being
    // built, or already gone) an invoke would take the context and run GTK on this thread. So the window thread
    // must not wait for a worker that may ask for a box without running its loop.
    g_idle_add(RunDialogOnMainThread, &request);
    g_mutex_lock(&request.mutex);
    while (!request.finished) g_cond_wait(&request.done, &request.mutex);
    g_mutex_unlock(&request.mutex);
    g_cond_clear(&request.done);
    g_mutex_clear(&request.mutex);
}

}  // namespace

bool InitGuiIfDisplay() {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    g_guiThread = g_thread_self();
    SetMessageBoxHandler(ShowGtkMessageBox);
    return true;
}

bool GuiAvailable() { return g_guiThread != nullptr; }

}  // namespace platform

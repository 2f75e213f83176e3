// The GTK message box asked for from a worker thread: shown by the window thread, the caller waiting until closed.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <atomic>
#include <future>
#include <thread>

#include "TestSupport.h"
#include "platform/GtkMessageBox.h"
#include "platform/MessageBox.h"

namespace {

using namespace std::chrono_literals;

std::atomic<GThread*> g_shownOn{nullptr};
std::atomic<int> g_shown{0};

// Notes the thread that shows a message dialog and answers it from that thread's loop.
gboolean OnShow(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    GObject* widget = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (!GTK_IS_MESSAGE_DIALOG(widget)) return TRUE;
    g_shownOn = g_thread_self();
    ++g_shown;
    g_idle_add(
        [](gpointer dialog) {
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
            return G_SOURCE_REMOVE;
        },
        widget);
    return TRUE;
}

TEST(GtkMessageBox, FromAWorkerBeforeTheLoopRunsIsShownByTheWindowThread) {
    testsupport::XvfbDisplay display;
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(platform::InitGuiIfDisplay());
    g_signal_add_emission_hook(g_signal_lookup("show", GTK_TYPE_WIDGET), 0, OnShow, nullptr, nullptr);

    // The window thread is busy elsewhere (as while the main window is still being built): it runs no loop.
    std::atomic<bool> asking{false};
    auto worker = std::async(std::launch::async, [&] {
        asking = true;
        platform::ShowMessageBox("The patch could not be installed.", "Launcher", platform::MessageIcon::Error);
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return asking.load(); }, 30s));
    // Time for a wrongly placed dialog to come up on the worker; nothing here depends on it otherwise.
    std::this_thread::sleep_for(300ms);

    // Now the window thread serves its loop until the worker's call has come back.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (worker.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE) || (std::this_thread::sleep_for(5ms), true);
    ASSERT_EQ(worker.wait_for(0s), std::future_status::ready) << "the message box never closed";
    EXPECT_EQ(g_shown, 1);
    EXPECT_EQ(g_shownOn.load(), g_thread_self()) << "the dialog ran on the worker thread";
}

}  // namespace

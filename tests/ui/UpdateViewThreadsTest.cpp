// The main window driven through IUpdateView from several threads at once while its loop runs, and closed while
// callers still wait on it.
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "ArtworkResources.h"
#include "TestSupport.h"
#include "app/MainWindowTranslucent.h"
#include "app/Settings.h"
#include "platform/GtkMessageBox.h"

namespace {

using namespace std::chrono_literals;

// A thread that hangs is a deadlock: report it and end the run rather than wait forever.
void JoinOrDie(std::future<void>& done, const char* what) {
    if (done.wait_for(60s) == std::future_status::ready) return;
    std::fprintf(stderr, "deadlock: %s did not finish\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

struct WindowRun {
    launcher::CMainWindowTranslucent* window = nullptr;
    std::vector<std::future<void>> workers;
    std::vector<std::future<void>> late;
    std::future<void> closer;
    std::atomic<int> finished{0};
    std::atomic<bool> stopLate{false};
    std::atomic<int> notDoneOnReturn{0};
};

constexpr int kWorkers = 4;
constexpr int kSteps = 300;

void Work(WindowRun& run, int worker) {
    launcher::IUpdateView& view = *run.window;
    for (int step = 0; step < kSteps; ++step) {
        view.SetProgressRange(1000, 0);
        view.SetProgressText(L"worker " + std::to_wstring(worker) + L" at " + std::to_wstring(step));
        view.SetProgressPos(step);
        view.SetStatusText(L"Updating client\n[worker " + std::to_wstring(worker) + L" step " + std::to_wstring(step) + L"]");
        if (step == kSteps / 2) {
            view.EnableLaunchButtons();
            // Enabling waits until it is done on the window's thread.
            if (!run.window->StartGameButton().IsWindowEnabled() || run.window->OptionsButton().IsDisabled())
                ++run.notDoneOnReturn;
        }
    }
    view.SetStatusText(L"done " + std::to_wstring(worker));
    ++run.finished;
}

gboolean StartThreads(gpointer data) {
    WindowRun& run = *static_cast<WindowRun*>(data);
    // Alone first: a text set from another thread is in place when the call returns.
    auto probe = std::async(std::launch::async, [&run] {
        for (int i = 0; i < 50; ++i) {
            const std::wstring text = L"probe " + std::to_wstring(i);
            run.window->SetStatusText(text);
            if (run.window->StatusLabel().GetWindowText() != text) ++run.notDoneOnReturn;
        }
    });
    // The window's thread must keep serving while the probe waits on it: run the loop until it is done.
    while (probe.wait_for(0s) != std::future_status::ready) g_main_context_iteration(nullptr, TRUE);
    probe.get();
    for (int w = 0; w < kWorkers; ++w) run.workers.push_back(std::async(std::launch::async, Work, std::ref(run), w));
    for (int l = 0; l < 2; ++l)
        run.late.push_back(std::async(std::launch::async, [&run, l] {
            int n = 0;
            while (!run.stopLate) {
                run.window->SetStatusText(L"late " + std::to_wstring(l) + L" " + std::to_wstring(++n));
                run.window->EnableLaunchButtons();
                run.window->SetProgressPos(n % 100);
            }
        }));
    // Closing while the late callers keep waiting on the window.
    run.closer = std::async(std::launch::async, [&run] {
        while (run.finished < kWorkers) std::this_thread::sleep_for(5ms);
        run.window->PostClose();
    });
    return G_SOURCE_REMOVE;
}

TEST(UpdateViewThreads, CallsFromManyThreadsReachTheWindowAndClosingReleasesWaitingCallers) {
    testsupport::XvfbDisplay display;
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(platform::InitGuiIfDisplay());
    platform::SetProgramResources(&artwork::ArtworkResources());
    launcher::Settings().registrationSite = "http://127.0.0.1:" + std::to_string(testsupport::FreeTcpPort());

    bool shutDownRan = false;
    auto window = std::make_unique<launcher::CMainWindowTranslucent>([&] { shutDownRan = true; });
    WindowRun run;
    run.window = window.get();
    g_idle_add(StartThreads, &run);
    window->DoModal();

    ASSERT_EQ(run.finished, kWorkers);
    for (auto& worker : run.workers) JoinOrDie(worker, "a worker");
    JoinOrDie(run.closer, "the closer");
    run.stopLate = true;
    for (auto& late : run.late) JoinOrDie(late, "a caller waiting while the window closed");

    EXPECT_EQ(run.notDoneOnReturn, 0) << "a window call returned before it was done";
    EXPECT_TRUE(window->StartGameButton().IsWindowEnabled());
    EXPECT_TRUE(window->OptionsButton().IsWindowEnabled());
    EXPECT_TRUE(window->RegistrationButton().IsWindowEnabled());
    std::int32_t lower = -1, upper = -1;
    window->ProgressBar().GetRange(lower, upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 1000);
    const std::wstring status = window->StatusLabel().GetWindowText();
    EXPECT_TRUE(status.rfind(L"done ", 0) == 0 || status.rfind(L"late ", 0) == 0);

    // The enabled start button shows its normal image in the composed window.
    auto composed = window->ComposeImage();
    auto normal = ui::LoadResourceImage(201, "PNG", nullptr);
    ASSERT_TRUE(composed && normal);
    EXPECT_EQ(composed->Pixel(717 + 96, 411 + 60), normal->Pixel(96, 60));

    window.reset();
    EXPECT_TRUE(shutDownRan);
}

}  // namespace

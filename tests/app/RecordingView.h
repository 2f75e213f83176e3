// A view that records every call the workflow makes, as text, from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/IUpdateView.h"

namespace apptest {

// Each override appends a tagged text, such as "pos:100" for SetProgressPos(100), so a test can
// compare the whole call sequence with ElementsAre.
class RecordingView : public launcher::IUpdateView {
public:
    void SetStatusText(const std::wstring& text) override { Add(L"status:" + text); }
    void SetProgressText(const std::wstring& text) override { Add(L"progress text:" + text); }
    void SetProgressRange(std::int32_t lower, std::int32_t upper) override {
        Add(L"range:" + std::to_wstring(lower) + L"-" + std::to_wstring(upper));
    }
    void SetProgressPos(std::int32_t position) override { Add(L"pos:" + std::to_wstring(position)); }
    void EnableLaunchButtons() override { Add(L"buttons"); }

    // Both lists are emptied under the lock, so a test can check only the calls made after a given
    // point.
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
        threads_.clear();
    }

    // The thread each call came from, in the order of Calls().
    std::vector<std::thread::id> Threads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

    std::vector<std::wstring> Calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    // One lock covers both vectors, so Calls() and Threads() stay the same length and in the same
    // order even when several threads call the view.
    void Add(std::wstring call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
        threads_.push_back(std::this_thread::get_id());
    }

    mutable std::mutex mutex_;
    std::vector<std::wstring> calls_;
    std::vector<std::thread::id> threads_;
};

}  // namespace apptest

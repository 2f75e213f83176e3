// The news board's web browser: a WebKit view placed in a dialog, used for navigation only.
#pragma once

#include <string>

#include "platform/Window.h"

typedef struct _GtkWidget GtkWidget;

namespace launcher {

// What the board shows when its page cannot be had: no server, or an error status.
std::string NewsUnavailablePage();

class CExplorer {
public:
    CExplorer() = default;
    ~CExplorer();
    CExplorer(const CExplorer&) = delete;
    CExplorer& operator=(const CExplorer&) = delete;

    // Creates the view inside the dialog; false when there is no window to put it in.
    bool Create(platform::Dialog& owner);
    void MoveWindow(const platform::Rect& rect);
    // Loads the address; when that fails (no answer, an error status) the board shows NewsUnavailablePage().
    void Navigate(const std::string& address);
    // Shows NewsUnavailablePage() in place of whatever the board shows.
    void ShowUnavailablePage();
    bool ShowingUnavailablePage() const { return unavailableShown_; }
    void DestroyWindow();
    bool IsCreated() const { return view_ != nullptr; }

private:
    platform::Dialog* owner_ = nullptr;
    GtkWidget* view_ = nullptr;
    bool unavailableShown_ = false;
};

}  // namespace launcher

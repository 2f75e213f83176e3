// The news board's web browser: a WebKit view placed in a dialog, used for navigation only.
#pragma once

#include <string>

#include "platform/Window.h"

typedef struct _GtkWidget GtkWidget;

namespace launcher {

class CExplorer {
public:
    CExplorer() = default;
    ~CExplorer();
    CExplorer(const CExplorer&) = delete;
    CExplorer& operator=(const CExplorer&) = delete;

    // Creates the view inside the dialog; false when there is no window to put it in.
    bool Create(platform::Dialog& owner);
    void MoveWindow(const platform::Rect& rect);
    // Loads the address; a page that cannot load shows what the engine shows for it.
    void Navigate(const std::string& address);
    void DestroyWindow();
    bool IsCreated() const { return view_ != nullptr; }

private:
    platform::Dialog* owner_ = nullptr;
    GtkWidget* view_ = nullptr;
};

}  // namespace launcher

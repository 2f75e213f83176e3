// The GTK dialog behind platform::ShowMessageBox, installed when a display can be opened.
#pragma once

namespace platform {

// Initialises GTK when a display is there; installs the dialog handler and returns true then.
// Without a display nothing changes and message boxes go to standard error.
bool InitGuiIfDisplay();

// True once InitGuiIfDisplay found a display.
bool GuiAvailable();

}  // namespace platform

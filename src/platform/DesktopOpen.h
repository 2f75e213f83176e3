// Opening an address with the desktop's default handler for it (the web browser for a web page).
#pragma once

#include <string>

namespace platform {

// Hands `uri` to the handler the desktop has chosen for its kind, through GIO; the handler runs on
// as a program of its own. False when there is none or it could not be started.
bool OpenWithDesktop(const std::string& uri);

}  // namespace platform

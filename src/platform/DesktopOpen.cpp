/*
 * Asks GIO to launch the desktop's default handler for a URI and drops any error detail.
 */
#include "platform/DesktopOpen.h"

#include <gio/gio.h>

namespace platform {

bool OpenWithDesktop(const std::string& uri) {
    GError* error = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error) != FALSE;
    if (error) g_error_free(error);
    return opened;
}

}  // namespace platform

#include "app/Explorer.h"

#include <webkit2/webkit2.h>

#include "base/LauncherLog.h"

namespace launcher {

namespace {
void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    // The board is a convenience: without it the launcher goes on.
    LOG_WARN("News board web engine ended (reason {}).", static_cast<int>(reason));
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    LOG_WARN("News board could not load {}: {}", uri ? uri : "", error ? error->message : "");
    return FALSE;  // the engine shows its own error page
}
}  // namespace

CExplorer::~CExplorer() { DestroyWindow(); }

bool CExplorer::Create(platform::Dialog& owner) {
    if (view_ || !owner.IsCreated()) return view_ != nullptr;
    owner_ = &owner;
    view_ = webkit_web_view_new();
    g_object_ref_sink(view_);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), nullptr);
    g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), nullptr);
    owner.PutNativeChild(view_, platform::Rect::FromSize(0, 0, 1, 1));
    return true;
}

void CExplorer::MoveWindow(const platform::Rect& rect) {
    if (view_ && owner_) owner_->MoveNativeChild(view_, rect);
}

void CExplorer::Navigate(const std::string& address) {
    if (!view_) return;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), address.c_str());
}

void CExplorer::DestroyWindow() {
    if (!view_) return;
    g_signal_handlers_disconnect_matched(view_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, nullptr);
    gtk_widget_destroy(view_);
    g_object_unref(view_);
    view_ = nullptr;
}

}  // namespace launcher

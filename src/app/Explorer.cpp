#include "app/Explorer.h"

#include <webkit2/webkit2.h>

#include "base/LauncherLog.h"

namespace launcher {

namespace {
void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    // The board is a convenience: without it the launcher goes on.
    LOG_WARN("News board web engine ended (reason {}).", static_cast<int>(reason));
}

// A failed load shows our own page instead of the engine's error page; a load that was only
// stopped (a newer one took its place) shows nothing, and our own page failing is not tried again.
gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer explorer) {
    if (error && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
    LOG_WARN("News board could not load {}: {}", uri ? uri : "", error ? error->message : "");
    auto* self = static_cast<CExplorer*>(explorer);
    if (self->ShowingUnavailablePage()) return FALSE;
    self->ShowUnavailablePage();
    return TRUE;
}

// Some addresses the engine refuses without a failure (a port it never uses): it shows an empty
// page instead, which is no board either.
void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer explorer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* self = static_cast<CExplorer*>(explorer);
    const gchar* uri = webkit_web_view_get_uri(view);
    if (!self->ShowingUnavailablePage() && uri && g_strcmp0(uri, "about:blank") == 0) {
        LOG_WARN("News board was given an empty page.");
        self->ShowUnavailablePage();
    }
}

// A server's error page (HTTP status 400 and above) is not the board: the load is refused, which
// ends in OnLoadFailed and our page.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(responseDecision)) return FALSE;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(responseDecision);
    const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
    if (status < 400) return FALSE;
    LOG_WARN("News board answered with HTTP status {}.", status);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}
}  // namespace

std::string NewsUnavailablePage() {
    // The launcher's text colour on the dark of its artwork.
    return "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
           "html,body{margin:0;height:100%;background:#171923;color:#FAEBD7;overflow:hidden;}"
           "body{display:flex;align-items:center;justify-content:center;"
           "font:15px \"Lucida Sans Unicode\",\"DejaVu Sans\",sans-serif;text-align:center;}"
           "</style></head><body><p>The news is not available right now.</p></body></html>";
}

CExplorer::~CExplorer() { DestroyWindow(); }

bool CExplorer::Create(platform::Dialog& owner) {
    if (view_ || !owner.IsCreated()) return view_ != nullptr;
    owner_ = &owner;
    view_ = webkit_web_view_new();
    g_object_ref_sink(view_);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    owner.PutNativeChild(view_, platform::Rect::FromSize(0, 0, 1, 1));
    return true;
}

void CExplorer::MoveWindow(const platform::Rect& rect) {
    if (view_ && owner_) owner_->MoveNativeChild(view_, rect);
}

void CExplorer::Navigate(const std::string& address) {
    if (!view_) return;
    unavailableShown_ = false;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), address.c_str());
}

void CExplorer::ShowUnavailablePage() {
    if (!view_) return;
    unavailableShown_ = true;
    // No base address: the page needs nothing from anywhere.
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view_), NewsUnavailablePage().c_str(), nullptr);
}

void CExplorer::DestroyWindow() {
    if (!view_) return;
    g_signal_handlers_disconnect_matched(view_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    gtk_widget_destroy(view_);
    g_object_unref(view_);
    view_ = nullptr;
}

}  // namespace launcher

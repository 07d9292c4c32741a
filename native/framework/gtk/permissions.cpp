// What the web view may grant a page: desktop notifications for the app
// origin, so that the page's notifications reach the desktop's notification
// service, and nothing else for anyone.
#include "framework/gtk/app_impl.h"

namespace velmo {

namespace {

constexpr const char* kAppOriginUri = "velmo://localhost/";

void on_initialize_notification_permissions(WebKitWebContext* context, gpointer) {
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(kAppOriginUri);
  GList* allowed = g_list_append(nullptr, origin);
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(origin);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  const auto& impl = *static_cast<const App::Impl*>(data);
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && impl.from_app_origin(view)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace

void grant_page_permissions(App::Impl& impl) {
  g_signal_connect(impl.context, "initialize-notification-permissions",
                   G_CALLBACK(on_initialize_notification_permissions), nullptr);
}

void connect_permission_requests(App::Impl& impl) {
  g_signal_connect(impl.view, "permission-request", G_CALLBACK(on_permission_request), &impl);
}

}  // namespace velmo

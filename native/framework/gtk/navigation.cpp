// The window shows the app and nothing else. Whatever markup reaches the page (a link of any
// kind, a form, a refresh, a script's change of address, a new window), the web view itself
// refuses to load anything but the app origin, to open another window or to download anything.
// It opens no address on its own either, whatever the click (plain, middle, with modifier keys)
// or the menu item: a web link leaves only through the page's own link handler, which shows the
// user the real host first and hands the address to the system browser. The web view's own menu
// offers no way around that handler: its items that open or download an address are taken out.
#include "framework/gtk/app_impl.h"

#include <string_view>
#include <vector>

namespace velmo {

namespace {

constexpr std::string_view kAppOriginPrefix = "velmo://localhost/";

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* requested = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && requested &&
      std::string_view(requested).starts_with(kAppOriginPrefix)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// The app fetches its updates and files itself; a download of the web view (a link with a download
// attribute, a response it cannot show) would write an address's content to the disk unasked.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

// Items that would open or fetch a link's, image's, frame's or media's address without the page's
// link handler, which shows the user the real host first. Copying and editing items stay.
bool opens_or_downloads(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return true;
    default:
      return false;
  }
}

// A menu left with nothing but separators is not shown at all.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> taken_out;
  bool any_left = false;
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
    if (opens_or_downloads(webkit_context_menu_item_get_stock_action(item))) {
      taken_out.push_back(item);
    } else if (!webkit_context_menu_item_is_separator(item)) {
      any_left = true;
    }
  }
  for (WebKitContextMenuItem* item : taken_out) webkit_context_menu_remove(menu, item);
  return any_left ? FALSE : TRUE;
}

}  // namespace

void guard_navigation(App::Impl& impl) {
  g_signal_connect(impl.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(impl.context, "download-started", G_CALLBACK(on_download_started), nullptr);
  g_signal_connect(impl.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace velmo

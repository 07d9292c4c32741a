// Files dropped on the window reach the page as the "drag-drop" window event
// with their paths; WebKit's own drop handling (opening the file) is suppressed.
#include "framework/gtk/app_impl.h"
#include "framework/page_paths.h"

namespace velmo {

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// Connected handlers run before the widget's own default handler, so stopping the emission here
// keeps WebKit's from running at all. Reporting the copy action tells the drag source that a drop
// is possible at this point.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-motion");
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

// The drop signal brings no data. This requests the URI list, which arrives later in
// on_drag_data_received; TRUE tells GTK that the drop was taken up.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-drop");
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                           guint, guint time, gpointer user_data) {
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> uris;
  // Data that holds no URI list gives null and leaves uris empty, which then ends like a drop
  // without local files.
  if (gchar** list = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = list; *uri; ++uri) uris.emplace_back(*uri);
    g_strfreev(list);
  }
  const Json paths = dropped_paths(uris);
  // A drop that yields no local path, such as one web link, is finished as failed and raises no
  // event. FALSE means the source must not delete its files.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (paths.empty()) return;
  static_cast<App::Impl*>(user_data)->emit_window_event("drag-drop", {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
}

}  // namespace

void connect_file_drop(App::Impl& impl) {
  GtkWidget* target = GTK_WIDGET(impl.view);
  // The target list starts out null and is filled with the URI types by the next call.
  gtk_drag_dest_set(target, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_add_uri_targets(target);
  g_signal_connect(target, "drag-motion", G_CALLBACK(on_drag_motion), &impl);
  g_signal_connect(target, "drag-drop", G_CALLBACK(on_drag_drop), &impl);
  g_signal_connect(target, "drag-data-received", G_CALLBACK(on_drag_data_received), &impl);
}

}  // namespace velmo

// Another program on the display that puts something on the clipboard and
// keeps owning it until its standard input closes.
// Usage: clipboard_owner text <text> | uri-list <uri>... | gnome-copied <uri>...
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

// Claims the clipboard, prints "ready", then answers paste requests from the GTK main loop until
// standard input has data or closes. Plain text is handed to GTK, which answers for it alone. The
// two file modes build one Offer up front, and give_offer copies its bytes into each request under
// the offered target.
struct Offer {
  std::string target;
  std::string bytes;
};

void give_offer(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* offer = static_cast<const Offer*>(data);
  gtk_selection_data_set(selection, gdk_atom_intern(offer->target.c_str(), FALSE), 8,
                         reinterpret_cast<const guchar*>(offer->bytes.data()),
                         static_cast<gint>(offer->bytes.size()));
}

Offer offer_from(const std::string& mode, int count, char** uris) {
  // For URIs a and b the bytes are "a\r\nb\r\n" in uri-list mode and "copy\na\nb\n" in the other.
  Offer offer{mode == "uri-list" ? "text/uri-list" : "x-special/gnome-copied-files",
              mode == "uri-list" ? "" : "copy\n"};
  for (int i = 0; i < count; ++i) offer.bytes += std::string(uris[i]) + (mode == "uri-list" ? "\r\n" : "\n");
  return offer;
}

gboolean quit_on_input_end(GIOChannel*, GIOCondition, gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || !gtk_init_check(&argc, &argv)) return 2;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  const std::string mode = argv[1];
  // GTK keeps just the address of this object, so it must stay alive and unchanged while gtk_main
  // runs.
  static Offer offer;
  if (mode == "text") {
    gtk_clipboard_set_text(clipboard, argv[2], -1);
  } else {
    offer = offer_from(mode, argc - 2, argv + 2);
    GtkTargetEntry entry{const_cast<gchar*>(offer.target.c_str()), 0, 0};
    gtk_clipboard_set_with_data(clipboard, &entry, 1, give_offer, nullptr, &offer);
  }
  // Buffered display requests go out before "ready", because whoever reads that line may paste at
  // once.
  gdk_display_flush(gdk_display_get_default());
  std::puts("ready");
  std::fflush(stdout);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), quit_on_input_end, nullptr);
  gtk_main();
  return 0;
}

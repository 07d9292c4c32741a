// One copy per user session: the first start owns the application id on the
// session bus; a later start asks that copy to show its window and ends, so
// that two copies never serve the same desktop's requests twice.
#include <iostream>

#include "framework/gtk/app_impl.h"

namespace velmo {

namespace {

void on_activate(GApplication*, gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  if (impl.reopen_handler) impl.reopen_handler();
}

}  // namespace

bool claim_single_instance(App::Impl& impl) {
  // Only the bus name is used: the GTK main loop keeps running the program.
  GApplication* application = g_application_new(impl.config.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    // Without a session bus there is no one to share with: run alone.
    std::cerr << "[App] Cannot check for another running copy: " << error->message << std::endl;
    g_error_free(error);
    g_object_unref(application);
    return true;
  }
  if (g_application_get_is_remote(application)) {
    g_application_activate(application);
    if (GDBusConnection* bus = g_application_get_dbus_connection(application)) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    std::cout << "[App] Already running: showed the running copy's window" << std::endl;
    return false;
  }
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), &impl);
  return true;  // the application object lives as long as the process
}

}  // namespace velmo

#include "platform/keep_awake.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace velmo::platform {
namespace {

constexpr const char* kLoginService = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";
// Time-out of the lock request in milliseconds: it runs during start-up on
// the main thread, which a hung login manager must not stall for long.
constexpr int kCallTimeoutMs = 5000;

Failure failure_from(GError* error) {
  Failure failure{error ? error->message : "no answer"};
  g_clear_error(&error);
  return failure;
}

// The lock is the descriptor itself: it must stay open, so it is taken out of
// the reply's list rather than borrowed from it.
Result<int> steal_lock_descriptor(GVariant* reply, GUnixFDList* descriptors) {
  gint32 handle = -1;
  g_variant_get(reply, "(h)", &handle);
  if (!descriptors || handle < 0 || handle >= g_unix_fd_list_get_length(descriptors)) {
    return Failure{"the login manager sent no lock"};
  }
  gint count = 0;
  gint* stolen = g_unix_fd_list_steal_fds(descriptors, &count);
  const int lock = stolen[handle];
  for (gint i = 0; i < count; ++i) {
    if (i != handle) close(stolen[i]);
  }
  g_free(stolen);
  return lock;
}

}  // namespace

Result<int> inhibit_sleep() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) return failure_from(error);

  GUnixFDList* descriptors = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, kLoginService, kLoginPath, kLoginManager, "Inhibit",
      g_variant_new("(ssss)", "sleep:idle", "velmo", "Keeping the PC awake while velmo runs",
                    "block"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &descriptors,
      nullptr, &error);
  g_object_unref(bus);
  if (!reply) return failure_from(error);

  Result<int> lock = steal_lock_descriptor(reply, descriptors);
  g_variant_unref(reply);
  g_clear_object(&descriptors);
  return lock;
}

}  // namespace velmo::platform

/*
 * Finds out whether the desktop can show a tray icon, without holding up the caller beyond a
 * limit. TrayHostAvailable opens a bus connection inside WithTimeout, which runs the work on a
 * detached thread, and TrayHostOn decides from two questions put through TrayBus. DBusTray answers
 * them with blocking calls that the shared cancellable can end.
 */
#include "client/shell/tray_probe.h"

#include <gio/gio.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "client/shell/instance.h"

namespace voxharbor::shell {

namespace {

// Borrows the connection, which must outlive it.
class DBusTray final : public TrayBus {
 public:
  explicit DBusTray(GDBusConnection* conn) : conn_(conn) {}

  base::Result<bool> NameHasOwner(GCancellable* cancel, const char* name) override {
    GError* err = nullptr;
    // The question goes to the bus itself, so a missing watcher is an ordinary false and not an
    // error. A reply of another type than (b) counts as an error.
    GVariant* r = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, cancel, &err);
    if (!r) return takeError(err);
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    return static_cast<bool>(owned);
  }

  base::Result<bool> HostRegistered(GCancellable* cancel) override {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        conn_, kStatusNotifierWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kStatusNotifierWatcher, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel, &err);
    if (!r) return takeError(err);
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    // The property arrives inside a variant of any type, and g_variant_get_boolean may only be
    // used on a boolean, so the type is checked first.
    bool isBool = g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN);
    bool on = isBool && g_variant_get_boolean(v);
    g_variant_unref(v);
    if (!isBool) return base::NewError("IsStatusNotifierHostRegistered is not a boolean");
    return on;
  }

 private:
  static base::Error takeError(GError* err) {
    base::Error e = base::NewError(err->message);
    g_error_free(err);
    return e;
  }
  GDBusConnection* conn_;
};

}  // namespace

// The owner is checked first because a failed host read counts as yes: without that check, a
// desktop with no watcher would seem to have a tray.
bool TrayHostOn(GCancellable* cancel, TrayBus& bus) {
  base::Result<bool> owned = bus.NameHasOwner(cancel, kStatusNotifierWatcher);
  if (!owned.ok() || !*owned) return false;
  base::Result<bool> host = bus.HostRegistered(cancel);
  return !host.ok() || *host;
}

bool WithTimeout(base::Duration limit, std::function<bool(GCancellable*)> probe) {
  struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool value = false;
  };
  // Shared by both sides, since the detached thread may finish after the wait has given up. A late
  // answer is stored there and dropped. For the same reason the probe must not capture the
  // caller's locals by reference.
  auto answer = std::make_shared<Answer>();
  GCancellable* cancel = g_cancellable_new();
  g_object_ref(cancel);  // one reference for the probe's task
  std::thread([answer, cancel, probe = std::move(probe)] {
    bool v = probe(cancel);
    g_object_unref(cancel);
    std::lock_guard lock(answer->mu);
    answer->done = true;
    answer->value = v;
    answer->cv.notify_all();
  }).detach();
  bool result = false;
  {
    std::unique_lock lock(answer->mu);
    if (answer->cv.wait_for(lock, limit, [&] { return answer->done; })) result = answer->value;
  }
  // Ends blocking calls of a probe that is still running. After an answer in time it has no
  // effect.
  g_cancellable_cancel(cancel);
  g_object_unref(cancel);
  return result;
}

bool TrayHostAvailable() {
  if (!SessionBusAvailable()) return false;
  return WithTimeout(kTrayProbeLimit, [](GCancellable* cancel) {
    GError* err = nullptr;
    char* addr = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel, &err);
    if (!addr) {
      g_error_free(err);
      return false;
    }
    // A connection of its own can be closed below without touching the process's shared one. The
    // message bus flag makes GDBus send the Hello that a bus expects before other calls.
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        addr,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel, &err);
    g_free(addr);
    if (!conn) {
      g_error_free(err);
      return false;
    }
    DBusTray bus(conn);
    bool on = TrayHostOn(cancel, bus);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    return on;
  });
}

}  // namespace voxharbor::shell

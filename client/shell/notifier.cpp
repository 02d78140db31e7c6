/*
 * Sends desktop notifications over the session bus and remembers the number the daemon gave for
 * each id. Send looks up that number, makes a blocking call and stores the new number, so the next
 * notice with the same id takes the place of the last.
 */
#include "client/shell/notifier.h"

#include <gio/gio.h>

#include "client/shell/instance.h"

namespace voxharbor::shell {

namespace {
constexpr int kCallTimeoutMs = 5000;
}  // namespace

std::shared_ptr<Notifier> Notifier::Connect(base::Logger log) {
  if (!SessionBusAvailable()) return nullptr;
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    log.Debug("desktop notifications unavailable", {{"err", std::string(err->message)}});
    g_error_free(err);
    return nullptr;
  }
  auto n = std::make_shared<Notifier>(bus);
  // The constructor took a reference of its own, so the one from g_bus_get_sync is given back.
  g_object_unref(bus);
  return n;
}

Notifier::Notifier(GDBusConnection* bus) : bus_(G_DBUS_CONNECTION(g_object_ref(bus))) {}

Notifier::~Notifier() { g_object_unref(bus_); }

base::Error Notifier::Send(const std::string& id, const std::string& title,
                           const std::string& body) {
  // Zero asks the daemon for a new notification. If it answers 17, the next Send with this id
  // passes 17.
  uint32_t replaces = 0;
  {
    // Held for the lookup only, so a call that waits up to 5 s does not block other senders.
    std::lock_guard lock(mu_);
    if (auto it = shown_.find(id); it != shown_.end()) replaces = it->second;
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", "voxharbor", replaces, "", title.c_str(), body.c_str(),
                    nullptr, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
  // On failure shown_ keeps the earlier number for the next try.
  if (!reply) {
    base::Error e = base::NewError(std::string("notify: ") + err->message);
    g_error_free(err);
    return e;
  }
  uint32_t number = 0;
  g_variant_get(reply, "(u)", &number);
  g_variant_unref(reply);
  std::lock_guard lock(mu_);
  shown_[id] = number;
  return {};
}

}  // namespace voxharbor::shell

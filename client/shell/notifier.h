// Notifier: desktop notifications through org.freedesktop.Notifications on
// the session bus. One id per notice code: a new notice of a code replaces
// the last one shown for it.
//
//   auto n = Notifier::Connect(log);            // null without a session bus
//   n->Send("voxharbor-dm", "Message from Ann", "hi &amp; bye");
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/log.h"

typedef struct _GDBusConnection GDBusConnection;

namespace voxharbor::shell {

class Notifier {
 public:
  // Connect opens the session bus; null when there is none.
  static std::shared_ptr<Notifier> Connect(base::Logger log);
  explicit Notifier(GDBusConnection* bus);  // takes a reference
  ~Notifier();

  // Send shows a notification (the body is markup: escape it first),
  // replacing the last one sent with the same id.
  base::Error Send(const std::string& id, const std::string& title, const std::string& body);

 private:
  GDBusConnection* bus_;
  std::mutex mu_;
  std::map<std::string, uint32_t> shown_;  // id -> the daemon's number
};

}  // namespace voxharbor::shell

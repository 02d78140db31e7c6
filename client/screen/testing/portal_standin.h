// PortalStandin: the desktop portal stand-in (tests/screen/portal_standin.py)
// on a private session bus of its own (dbus-run-session), for tests.
//
//   auto p = testing::PortalStandin::Start();
//   setenv("DBUS_SESSION_BUS_ADDRESS", (*p)->Address().c_str(), 1);
//   (*p)->Configure(R"({"version": 4, "restore_token": "tok"})");
//   ... (*p)->Calls() ...                 // what the client called, in order
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace voxharbor::screen::testing {

class PortalStandin {
 public:
  static base::Result<std::unique_ptr<PortalStandin>> Start();
  ~PortalStandin();

  const std::string& Address() const { return address_; }
  // Configure replaces the stand-in's configuration (read on every call)
  // and forgets the calls seen so far.
  void Configure(const std::string& json);
  // Calls: one record per call, e.g. {"call": "SelectSources", "options": {...}}.
  std::vector<base::json::Json> Calls() const;

 private:
  PortalStandin() = default;
  pid_t pid_ = -1;      // dbus-run-session
  pid_t standin_ = -1;  // the stand-in under it
  std::string dir_, address_;
};

}  // namespace voxharbor::screen::testing

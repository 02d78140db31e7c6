#pragma once

// What the connection tests over loopback share: how long they wait for
// something that normally takes milliseconds, the interface filter that keeps
// ICE on loopback, and the rounds of the lifetime stress tests with the
// token that tells when a round's peer is gone.

#include <chrono>
#include <memory>
#include <string_view>

#include "base/sync.h"

namespace voxharbor::rtc::testing_support {

using namespace std::chrono_literals;

inline constexpr auto kWait = 10s;  // generous upper bound; normal runs take milliseconds
inline bool OnlyLoopback(std::string_view name) { return name == "lo"; }
inline constexpr int kLifetimeRounds = 100;

// GoneWhenReleased: a token for a peer's callback; gone closes once the
// callback's last copy is destroyed, which happens when the peer's state
// goes, with its last task. A round waits for it, so no task of one round
// runs into the next one or past the program's exit.
inline std::shared_ptr<void> GoneWhenReleased(const std::shared_ptr<base::Signal>& gone) {
  return std::shared_ptr<void>(nullptr, [gone](void*) { gone->Close(); });
}
// How long a round waits for its peer's tasks to end: only a hung task
// takes anything near it.
inline constexpr auto kTasksHung = 60s;

}  // namespace voxharbor::rtc::testing_support

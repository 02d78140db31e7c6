#pragma once

// What the connection tests over loopback share: how long they wait for
// something that normally takes milliseconds, the interface filter that keeps
// ICE on loopback, and the rounds of the lifetime stress tests.

#include <chrono>
#include <string_view>

namespace voxharbor::rtc::testing_support {

using namespace std::chrono_literals;

inline constexpr auto kWait = 10s;  // generous upper bound; normal runs take milliseconds
inline bool OnlyLoopback(std::string_view name) { return name == "lo"; }
inline constexpr int kLifetimeRounds = 100;

}  // namespace voxharbor::rtc::testing_support

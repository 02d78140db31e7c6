// The operating system's microphone permission.
//
//   auto [denied, detail] = micperm::Denied();
#pragma once

#include <string>
#include <utility>

namespace voxharbor::audio::micperm {

// Denied reports whether the operating system denies the microphone, with
// a detail text. Linux has no such permission: never denied, no detail.
std::pair<bool, std::string> Denied();

}  // namespace voxharbor::audio::micperm

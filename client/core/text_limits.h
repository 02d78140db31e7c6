// Length limits, in characters, of the texts the core cleans from the
// server, the user and stored files (base::CleanText).
#pragma once

#include <cstddef>

namespace voxharbor::core {

inline constexpr std::size_t kNickChars = 32;
inline constexpr std::size_t kStatusChars = 128;
inline constexpr std::size_t kNameChars = 64;      // channel and bookmark names
inline constexpr std::size_t kTopicChars = 256;
inline constexpr std::size_t kDescChars = 8192;    // channel descriptions
inline constexpr std::size_t kPokeChars = 256;

}  // namespace voxharbor::core

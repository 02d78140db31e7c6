// Builders of the JSON texts of long lists, for the tests that read server
// records with more entries than the client keeps.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace voxharbor::core {

// Join puts the entries one after the other, comma-separated.
inline std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

// Many: n entries made by entry(i), i counted from first.
template <class F>
std::vector<std::string> Many(std::size_t first, std::size_t n, F entry) {
  std::vector<std::string> out;
  for (std::size_t i = first; i < first + n; ++i) out.push_back(entry(i));
  return out;
}

// a + b: the entries of a, then those of b.
inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace voxharbor::core

/*
 * Turns any string into one displayable file name. The order matters: separators are unified
 * before the last path element is picked, and trimming, the length cut and the fallback work on
 * what is left once unwanted characters are gone.
 */
#include "client/core/files/file_name.h"

#include "base/text.h"

namespace voxharbor::core {

namespace {

// lastElement: the last element of a slash-separated path, trailing
// slashes ignored; "." for an empty path, "/" for slashes only.
std::string_view lastElement(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return p;
  std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

bool dropped(char32_t r) {
  return base::IsControl(r) || base::IsInvisibleFormat(r) || r == '/' || r == '\\' || r == '"';
}

}  // namespace

std::string SanitizeFilename(std::string_view name) {
  std::string slashed(name);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::string kept;
  for (const base::RuneAt r : base::Runes(lastElement(slashed))) {
    if (!dropped(r.rune)) base::AppendRune(kept, r.rune);
  }
  std::string out(base::TrimSpace(kept));
  if (out.size() > kMaxFilenameBytes) out = std::string(base::TruncBytes(out, kMaxFilenameBytes));
  // Earlier steps can empty a name: "///" is reduced to "/", which dropped then removes.
  if (out.empty() || out == "." || out == "..") return "file";
  return out;
}

}  // namespace voxharbor::core

/*
 * Works on paths mostly as text: CleanPath does the splitting and joining, and DirName and AbsPath
 * pass their results through it. Only IsDir and AbsPath ask the system, so a cleaned path need not
 * exist and links are not followed in resolving "..".
 */
#include "client/shell/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace voxharbor::shell {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view el = path.substr(i, j - i);
    i = j + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // "a/../../b" gives "../b": the first ".." removes "a", the second has nothing to remove and
      // is kept. Under a root it is dropped, so "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // Elements can cancel out, as in "a/..", and an empty result would not name the current folder.
  return out.empty() ? "." : out;
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept so that "/a" gives "/" and not ".".
  return CleanPath(path.substr(0, slash + 1));
}

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  // A lone "/" is left whole; removing through its slash would give an empty name.
  if (slash != std::string_view::npos && path.size() > 1) path.remove_prefix(slash + 1);
  return std::string(path);
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string AbsPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return std::string(path);
  return CleanPath(std::string(buf) + "/" + std::string(path));
}

}  // namespace voxharbor::shell

/*
 * Finds the download folder by trying sources in order: the environment, the user-dirs.dirs file,
 * a subfolder of the home, then the home itself. Values from the first two pass the same
 * acceptance step, and an empty string means "no answer", on which DownloadsDir falls back to the
 * home. Each source needs HOME, so without it the result is empty.
 */
#include "client/shell/downloads_dir.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/text.h"
#include "client/shell/paths.h"

namespace voxharbor::shell {

namespace {

std::string home() {
  const char* h = std::getenv("HOME");
  return h ? std::string(h) : std::string();
}

std::string trimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

std::string replaceHome(std::string s, const std::string& h) {
  std::string out;
  size_t i = 0;
  for (;;) {
    // The search goes on behind the replaced text, never inside the inserted home, so the loop
    // ends even if the home's path contains "$HOME". With the home "/home/u", "$HOME/Downloads"
    // becomes "/home/u/Downloads".
    size_t j = s.find("$HOME", i);
    if (j == std::string::npos) break;
    out.append(s, i, j - i);
    out.append(h);
    i = j + 5;
  }
  out.append(s, i);
  return out;
}

// acceptValue: an absolute existing folder that is not the home itself.
std::string acceptValue(std::string_view raw, const std::string& h) {
  // Outer whitespace goes first, because a quote followed by a blank would not be at the end and
  // would stay.
  std::string v = replaceHome(trimQuotes(base::TrimSpace(raw)), h);
  if (v.empty() || v.front() != '/') return "";
  if (CleanPath(v) == CleanPath(h)) return "";
  if (!IsDir(v)) return "";
  return v;
}

std::string configHome(const std::string& h) {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  if (x && *x) {
    if (x[0] != '/') return "";  // a relative value counts as unknown
    return x;
  }
  if (h.empty()) return "";
  return h + "/.config";
}

}  // namespace

std::string XDGDownloadDir() {
  std::string h = home();
  if (h.empty()) return "";
  // A variable that is set decides alone: if its value is refused, the result is empty and the
  // file is not read.
  if (const char* env = std::getenv("XDG_DOWNLOAD_DIR"); env && *env) return acceptValue(env, h);
  std::string cfg = configHome(h);
  if (cfg.empty()) return "";
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen((cfg + "/user-dirs.dirs").c_str(), "re"),
                                          std::fclose);
  if (!f) return "";
  std::string line;
  for (;;) {
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(f.get())) != EOF && c != '\n') {
      any = true;
      if (line.size() >= kMaxUserDirsLine) return "";
      line += static_cast<char>(c);
    }
    // Only an end of file with no characters before it stops here; a last line without a newline
    // is still examined below.
    if (c == EOF && !any) return "";
    std::string_view t = base::TrimSpace(line);
    static constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
    // The first matching line decides, even when its value is refused.
    if (t.substr(0, kKey.size()) == kKey) return acceptValue(t.substr(kKey.size()), h);
    if (c == EOF) return "";
  }
}

std::string HomeSubdir(std::string_view name) {
  std::string h = home();
  if (h.empty()) return "";
  std::string sub = h + "/" + std::string(name);
  return IsDir(sub) ? sub : h;
}

std::string DownloadsDir() {
  std::string d = XDGDownloadDir();
  return d.empty() ? HomeSubdir("Downloads") : d;
}

}  // namespace voxharbor::shell

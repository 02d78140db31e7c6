/*
 * Keeps "start at login" as one desktop entry file and holds no state of its own: SetAutostart
 * writes or deletes the file, and AutostartEnabled reads it back. Both work out the path afresh
 * from the environment on each call, so they agree as long as the environment does not change
 * between them.
 */
#include "client/shell/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/files.h"

namespace voxharbor::shell {

namespace {

// quoteExec quotes a path for a desktop entry's Exec key.
std::string quoteExec(const std::string& exe) {
  // Backslashes pass through both loops, so the order matters. A path /opt/a$b first becomes
  // "/opt/a\$b" and then "/opt/a\\$b"; one literal backslash ends up as four.
  std::string out = "\"";
  for (char c : exe) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  // The Exec key's own escaping doubles backslashes once more.
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string configHome() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored and HOME is used instead.
  if (x && x[0] == '/') return x;
  const char* h = std::getenv("HOME");
  if (!h || !*h) return "";
  return std::string(h) + "/.config";
}

}  // namespace

std::string AutostartPath() {
  std::string c = configHome();
  return c.empty() ? "" : c + "/autostart/voxharbor.desktop";
}

std::string SelfExecutable() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "voxharbor";
  // readlink adds no terminating NUL, so the string is built from the returned length.
  return std::string(buf, static_cast<size_t>(n));
}

base::Error SetAutostart(bool on, const std::string& exe) {
  std::string path = AutostartPath();
  if (path.empty()) return base::NewError("autostart: no home folder");
  if (!on) {
    // A missing file counts as success, so turning autostart off twice is harmless.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return base::MakePathError("remove", path, errno);
    }
    return {};
  }
  // The path ends in a fixed "/autostart/voxharbor.desktop", so rfind finds a slash.
  std::string dir = path.substr(0, path.rfind('/'));
  if (base::Error err = base::MakeDirs(dir, 0700)) return err;
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=voxharbor\n"
      "Comment=Low-latency voice and text chat for your squad\n"
      "Exec=" + quoteExec(exe) + "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return base::WriteFileAtomic(dir, "voxharbor.desktop", entry);
}

bool AutostartEnabled() {
  std::string path = AutostartPath();
  if (path.empty()) return false;
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

}  // namespace voxharbor::shell

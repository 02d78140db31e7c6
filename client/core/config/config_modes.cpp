/*
 * Narrows the permission bits of one configuration folder and of the configuration files directly
 * in it. The folder is opened once and handled first; its entries are then listed, checked and
 * changed relative to that same descriptor rather than by full path. Results gather in one
 * ModeRepair, and only a folder that cannot be opened or listed ends the work early.
 */
#include "client/core/config/config_modes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/files.h"
#include "client/core/config/store.h"

namespace voxharbor::core {

namespace {

// configName: one of the five files, or a name made from one of them (a
// backup "settings.json.20250102-150405.bak", a temporary
// "settings.json.tmp123").
bool configName(std::string_view name) {
  for (const char* f : {kSettingsFile, kBookmarksFile, kKnownHostsFile, kStateFile, kIdentityFile}) {
    std::string_view file(f);
    if (name == file) return true;
    // At least one character must follow the dot: "settings.json.tmp123" matches, while
    // "settings.json." and "settings.jsonx" do not.
    if (name.size() > file.size() + 1 && name.starts_with(file) && name[file.size()] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

ModeRepair TightenConfigModes(const std::string& dir) {
  ModeRepair out;
  // Keeps the first error only; later ones are dropped while the work goes on.
  auto fail = [&](base::Error err) {
    if (!out.err) out.err = std::move(err);
  };
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    fail(base::MakePathError("open", dir, errno));
    return out;
  }
  const uid_t me = ::geteuid();
  struct stat st;
  if (::fstat(dfd, &st) != 0) {
    fail(base::MakePathError("stat", dir, errno));
  } else if (st.st_uid == me && (st.st_mode & 077) != 0) {
    // The folder first: once it is private, no one else can swap the
    // entries checked below.
    if (::fchmod(dfd, base::kPrivateDirMode) == 0) {
      out.changed.push_back(dir);
    } else {
      fail(base::MakePathError("chmod", dir, errno));
    }
  }

  // closedir also closes the descriptor given to fdopendir, so the listing gets a duplicate and
  // dfd stays usable for fstatat and fchmodat.
  int lfd = ::dup(dfd);
  DIR* d = lfd >= 0 ? ::fdopendir(lfd) : nullptr;
  if (d == nullptr) {
    fail(base::MakePathError("open", dir, errno));
    // fdopendir takes over lfd only on success, so after a failure it is still ours to close.
    if (lfd >= 0) ::close(lfd);
    ::close(dfd);
    return out;
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!configName(name)) continue;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (!S_ISREG(st.st_mode) || st.st_uid != me || (st.st_mode & 077) == 0) continue;
    const std::string path = dir + "/" + std::string(name);
    if (::fchmodat(dfd, e->d_name, st.st_mode & 0600, AT_SYMLINK_NOFOLLOW) == 0) {
      out.changed.push_back(path);
    } else {
      fail(base::MakePathError("chmod", path, errno));
    }
  }
  ::closedir(d);
  ::close(dfd);
  return out;
}

}  // namespace voxharbor::core

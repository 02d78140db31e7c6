#include "client/shell/save_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/files.h"
#include "base/random.h"
#include "client/shell/paths.h"

namespace voxharbor::shell {

namespace {
constexpr int kCreateAttempts = 100;

// CurrentUmask: the process's file mode mask, read where reading it does
// not change it for other threads; the strictest mask when it cannot be read.
mode_t CurrentUmask() {
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 077;
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 077;
  buf[n] = '\0';
  const char* line = std::strstr(buf, "\nUmask:");
  if (!line) return 077;
  char* end = nullptr;
  unsigned long mask = std::strtoul(line + 8, &end, 8);
  return end == line + 8 || mask > 0777 ? 077 : static_cast<mode_t>(mask);
}
}  // namespace

base::Error SaveDownload(const std::string& target, const DownloadWrite& write) {
  std::string dir = DirName(target);
  std::string base = BaseName(target);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    tmp = dir + "/." + base + "." + std::to_string(base::RandomUint64() % 1000000000) + ".part";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return base::MakePathError("open", tmp, errno);

  base::Error err = write(fd);
  // The mode is set on the open file, never by its name: in a shared folder
  // the name may point elsewhere by now. A failure is not worth a lost
  // download.
  if (!err) (void)::fchmod(fd, 0666 & ~CurrentUmask());
  if (::close(fd) != 0 && !err) err = base::MakePathError("close", tmp, errno);
  if (!err) {
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
      err = base::MakePathError("rename", tmp, errno, target);
    }
  }
  if (err) ::unlink(tmp.c_str());
  return err;
}

}  // namespace voxharbor::shell

#include "client/shell/save_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/random.h"
#include "client/shell/paths.h"

namespace voxharbor::shell {

namespace {
constexpr int kCreateAttempts = 100;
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
  if (::close(fd) != 0 && !err) err = base::MakePathError("close", tmp, errno);
  if (!err) {
    (void)::chmod(tmp.c_str(), 0644);  // a failure here is not worth a lost download
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
      err = base::MakePathError("rename", tmp, errno, target);
    }
  }
  if (err) ::unlink(tmp.c_str());
  return err;
}

}  // namespace voxharbor::shell

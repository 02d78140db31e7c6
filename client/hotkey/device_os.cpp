/*
 * Implements deviceOS with the Linux system calls and turns their -1 plus errno convention into
 * negative errno results. Each failing call goes through failed() at once, before another call can
 * overwrite errno. The object has no state of its own, and an opened descriptor stays with the
 * caller until it is passed to close.
 */
#include "client/hotkey/device_os.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/c_handle.h"

namespace voxharbor::hotkey {
namespace {

// A plain 0 would read as success, so an unset errno becomes -EIO.
int failed() { return errno > 0 ? -errno : -EIO; }

class systemDeviceOS final : public deviceOS {
 public:
  int list(const std::string& dir, std::vector<std::string>& names) override {
    base::CHandle<DIR, ::closedir> d(::opendir(dir.c_str()));
    if (!d) return failed();
    // readdir returns null both at the end and on an error; only errno tells them apart.
    errno = 0;
    while (dirent* e = ::readdir(d.get())) {
      std::string name = e->d_name;
      // Names read before a failure stay in the list.
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    return errno != 0 ? failed() : 0;
  }

  int stat(const std::string& path, devStat& st) override {
    struct stat s {};
    if (::stat(path.c_str(), &s) != 0) return failed();
    st.isChar = S_ISCHR(s.st_mode);
    st.ino = s.st_ino;
    st.rdev = s.st_rdev;
    return 0;
  }

  int open(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0 ? fd : failed();
  }

  int getBits(int fd, unsigned type, std::span<uint8_t> out) override {
    // Success returns the number of bytes copied, so any non-negative value becomes 0.
    return ::ioctl(fd, EVIOCGBIT(type, out.size()), out.data()) >= 0 ? 0 : failed();
  }

  int setMask(int fd, unsigned type, std::span<const uint8_t> mask) override {
    input_mask m{};
    m.type = type;
    m.codes_size = static_cast<__u32>(mask.size());
    m.codes_ptr = reinterpret_cast<uintptr_t>(mask.data());
    return ::ioctl(fd, EVIOCSMASK, &m) >= 0 ? 0 : failed();
  }

  int getKeys(int fd, std::span<uint8_t> out) override {
    return ::ioctl(fd, EVIOCGKEY(out.size()), out.data()) >= 0 ? 0 : failed();
  }

  void close(int fd) override { ::close(fd); }
};

}  // namespace

deviceOS& realDeviceOS() {
  static systemDeviceOS* os = new systemDeviceOS();
  return *os;
}

}  // namespace voxharbor::hotkey

// deviceOS: the few system calls the key source makes on input devices:
// listing the device folder, stat, opening a node read-only, the three
// evdev ioctls it uses and close. Input events are never read, so reading
// is not part of it. The real layer makes the system calls; tests use a
// fake one fed by device recordings (client/hotkey/testing).
//
// Every call returns 0 (or a descriptor) on success and a negative errno
// value on failure.
//
//   deviceOS& os = realDeviceOS();
//   int fd = os.open("/dev/input/event3");   // O_RDONLY | O_NONBLOCK | O_CLOEXEC
//   std::array<uint8_t, 8> types{};
//   if (fd >= 0 && os.getBits(fd, 0, types) == 0) ...
//   os.close(fd);
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace voxharbor::hotkey {

// devStat: what stat (following links) tells about a node.
struct devStat {
  bool isChar = false;  // a character device
  uint64_t ino = 0;
  uint64_t rdev = 0;
};

class deviceOS {
 public:
  virtual ~deviceOS() = default;

  // list puts the names of the entries of dir into names, in any order;
  // -ENOENT when the folder does not exist.
  virtual int list(const std::string& dir, std::vector<std::string>& names) = 0;
  // stat follows links.
  virtual int stat(const std::string& path, devStat& st) = 0;
  // open opens read-only, non-blocking and close-on-exec; returns the
  // descriptor.
  virtual int open(const std::string& path) = 0;
  // getBits: EVIOCGBIT(type, out.size()); type 0 gives the event types.
  virtual int getBits(int fd, unsigned type, std::span<uint8_t> out) = 0;
  // setMask: EVIOCSMASK for one event type with the given code mask.
  virtual int setMask(int fd, unsigned type, std::span<const uint8_t> mask) = 0;
  // getKeys: EVIOCGKEY(out.size()), the bitmap of keys held.
  virtual int getKeys(int fd, std::span<uint8_t> out) = 0;
  virtual void close(int fd) = 0;
};

// realDeviceOS: the system's own calls; one process-wide object.
deviceOS& realDeviceOS();

}  // namespace voxharbor::hotkey

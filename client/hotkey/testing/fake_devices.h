// Fake input devices for the key source's tests: device nodes that answer
// the evdev queries from recordings in evemu-record's text format.
//
// "B:" lines answer EVIOCGBIT (type 0: the event types), and the "E:"
// lines are replayed in time: EVIOCGKEY gives the keys held after every
// event whose time stamp has passed since the device was plugged, on the
// clock the fake was given.
//
//   base::FakeClock clock;
//   fakeDeviceOS os(clock);
//   os.plug("/dev/input/event0", loadEvemu(testdataPath("keyboard.evemu")).value());
//   sourceDeps deps{.os = &os, .clock = &clock, ...};
//   clock.Advance(1s);     // the recording's events up to 1 s have happened
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "client/hotkey/device_os.h"

namespace voxharbor::hotkey {

struct evemuEvent {
  base::Duration at;
  uint16_t type = 0;
  uint16_t code = 0;
  int32_t value = 0;
};

// evemuRecording: one device's description and events.
struct evemuRecording {
  std::string name;
  std::map<unsigned, std::vector<uint8_t>> bits;  // event type -> bitmap
  std::vector<evemuEvent> events;
};

base::Result<evemuRecording> parseEvemu(std::string_view text);
base::Result<evemuRecording> loadEvemu(const std::string& path);
// testdataPath: a file of the recordings folder.
std::string testdataPath(const std::string& name);

class fakeDeviceOS final : public deviceOS {
 public:
  explicit fakeDeviceOS(base::Clock& clock) : clock_(clock) {}

  // plug adds a character device node (and its folder) that replays rec
  // from now on.
  void plug(const std::string& path, evemuRecording rec);
  // unplug removes a node; its open descriptors fail from then on.
  void unplug(const std::string& path);
  // renumber gives a node a new inode, as a replugged device gets; its open
  // descriptors fail from then on.
  void renumber(const std::string& path);
  // addFile adds a node that is not a character device.
  void addFile(const std::string& path);
  // addDir makes an empty folder.
  void addDir(const std::string& dir);
  // failOpen makes opening a node fail with errno err (0: succeed again).
  void failOpen(const std::string& path, int err);
  // failList makes listing any folder fail with errno err (0: succeed).
  void failList(int err);

  // What the source did.
  struct maskCall {
    unsigned type;
    std::vector<uint8_t> mask;
  };
  int opens(const std::string& path) const;
  int keyReads(const std::string& path) const;
  int openDescriptors() const;
  std::vector<maskCall> masks(const std::string& path) const;

  int list(const std::string& dir, std::vector<std::string>& names) override;
  int stat(const std::string& path, devStat& st) override;
  int open(const std::string& path) override;
  int getBits(int fd, unsigned type, std::span<uint8_t> out) override;
  int setMask(int fd, unsigned type, std::span<const uint8_t> mask) override;
  int getKeys(int fd, std::span<uint8_t> out) override;
  void close(int fd) override;

 private:
  struct node {
    bool isChar = true;
    uint64_t ino = 0;
    evemuRecording rec;
    base::MonoTime plugged{};
    int openErr = 0;
    int opens = 0;
    int keyReads = 0;
    std::vector<maskCall> masks;
  };
  struct openFile {
    std::string path;
    uint64_t ino;
  };
  // live: the node behind an open descriptor, while it still exists.
  node* liveLocked(int fd);

  base::Clock& clock_;
  mutable std::mutex mu_;
  std::map<std::string, node> nodes_;
  std::set<std::string> dirs_;
  std::map<int, openFile> fds_;
  int nextFd_ = 100;
  uint64_t nextIno_ = 1000;
  int listErr_ = 0;
};

}  // namespace voxharbor::hotkey

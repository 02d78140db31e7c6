// evdevSet: the kernel's event devices that can report hotkeys, with the
// state of the keys held on them.
//
// A scan opens every "event*" node of the folder that has key events and
// at least one key the hotkeys use; other nodes are remembered as useless
// and not opened again while their inode and device number stay the same.
// No input events are ever read: an empty event mask (EVIOCSMASK) keeps the
// kernel from queueing any, and the held keys are sampled with EVIOCGKEY.
//
//   evdevSet ev(realDeviceOS(), "/dev/input", relevantKeyBits());
//   ev.scan();
//   ev.setNeeded(needed);          // which devices the watched codes need
//   ev.refresh();                  // reads the needed devices' key state
//   ev.down(evCodes);              // one of these codes is held somewhere
//
// scan, refresh, setNeeded, down and closeAll run on one task (the
// manager's); the counters may be read from any task.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "client/hotkey/device_os.h"
#include "client/hotkey/key_bits.h"

namespace voxharbor::hotkey {

// evdevDev: one remembered device node.
struct evdevDev {
  std::string path;
  uint64_t ino = 0;
  uint64_t rdev = 0;
  int fd = -1;      // -1: found useless, only remembered
  keyBits caps;     // its key capabilities
  keyBits state;    // keys held, last read
  bool keyboard = false;  // has KEY_A
  bool mouse = false;     // has BTN_LEFT
  bool needed = false;    // some watched code is read from it
};

class evdevSet {
 public:
  evdevSet(deviceOS& os, std::string dir, keyBits relevant);
  ~evdevSet() { closeAll(); }
  evdevSet(const evdevSet&) = delete;
  evdevSet& operator=(const evdevSet&) = delete;

  // scan lists the folder, opens new devices, forgets vanished or replaced
  // ones and recounts.
  void scan();
  // refresh reads the key state of every needed device; a device whose
  // read fails is closed and forgotten.
  void refresh();
  // closeAll closes and forgets every device.
  void closeAll();

  // serves: some open device has one of the codes among its keys.
  bool serves(std::span<const uint16_t> codes) const;
  // setNeeded marks the devices that have a code of `needed`; the others
  // have their state cleared.
  void setNeeded(const keyBits& needed);
  // down: some needed device holds one of the codes.
  bool down(std::span<const uint16_t> codes) const;

  // changed: a device was opened or closed since clearChanged.
  bool changed() const { return changed_; }
  void clearChanged() { changed_ = false; }

  // Counters of the open devices and of the denials at the last scan;
  // thread-safe.
  int keyboards() const { return keyboards_.load(std::memory_order_relaxed); }
  int mice() const { return mice_.load(std::memory_order_relaxed); }
  int denied() const { return denied_.load(std::memory_order_relaxed); }

 private:
  // openDevice opens and queries one node; fd -1 in the result when it is
  // useless. A negative errno when the open itself failed.
  int openDevice(const std::string& path, const devStat& st, evdevDev& out);
  void drop(std::map<std::string, evdevDev>::iterator it);
  void count();

  deviceOS& os_;
  const std::string dir_;
  const keyBits relevant_;
  std::map<std::string, evdevDev> devs_;
  bool changed_ = false;
  std::atomic<int32_t> keyboards_{0};
  std::atomic<int32_t> mice_{0};
  std::atomic<int32_t> denied_{0};
};

// relevantKeyBits: every evdev code that the Code-to-evdev table uses.
keyBits relevantKeyBits();

}  // namespace voxharbor::hotkey

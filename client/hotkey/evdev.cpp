/*
 * Keeps a map of device nodes by path, which scan brings in line with the folder. Nodes without a
 * relevant key stay in it with fd -1, so later scans can skip them. setNeeded chooses which
 * devices to sample, refresh reads their key bitmaps, and down answers from those bitmaps without
 * a system call. A newly opened device starts with needed false, so setNeeded must run again after
 * a scan that opened one, or its keys go unseen.
 */
#include "client/hotkey/evdev.h"

#include <linux/input.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <vector>

#include "client/hotkey/keys.h"

namespace voxharbor::hotkey {
namespace {

// The event-type bitmap holds EV_MAX + 1 = 32 bits; 8 bytes is what the
// kernel fills for any buffer at least that long.
constexpr size_t kTypeBytes = 8;
// The event mask set on every kept descriptor: EV_SYN with all 8 bytes
// zero. The descriptor is never read; the mask keeps the kernel from
// reporting (and waking anyone for) event packets on it.
constexpr std::array<uint8_t, 8> kEmptyMask{};

}  // namespace

keyBits relevantKeyBits() {
  keyBits k;
  for (const keymapEntry& e : keymapEntries()) k.set(e.os);
  return k;
}

// The deviceOS is held by reference and must outlive the set, whose destructor closes descriptors
// through it.
evdevSet::evdevSet(deviceOS& os, std::string dir, keyBits relevant)
    : os_(os), dir_(std::move(dir)), relevant_(relevant) {}

int evdevSet::openDevice(const std::string& path, const devStat& st, evdevDev& out) {
  int fd = os_.open(path);
  if (fd < 0) return fd;
  out.path = path;
  out.ino = st.ino;
  out.rdev = st.rdev;
  std::array<uint8_t, kTypeBytes> types{};
  // EV_KEY is 1, so this tests bit 1 of byte 0. A failed query makes the node useless rather than
  // an error, and scan then remembers it with fd -1.
  bool useful = os_.getBits(fd, 0, types) == 0 && (types[EV_KEY / 8] >> (EV_KEY % 8)) & 1 &&
                os_.getBits(fd, EV_KEY, out.caps.bytes()) == 0 && out.caps.intersects(relevant_);
  if (!useful) {
    os_.close(fd);
    out.fd = -1;
    out.caps.clear();
    return 0;
  }
  out.fd = fd;
  out.keyboard = out.caps.has(KEY_A);
  out.mouse = out.caps.has(BTN_LEFT);
  (void)os_.setMask(fd, EV_SYN, kEmptyMask);  // best effort: state reads work without it
  return 0;
}

void evdevSet::scan() {
  std::vector<std::string> names;
  int denied = 0;
  if (int err = os_.list(dir_, names); err < 0) {
    // A listing that broke off may have left some names. With none, every remembered device counts
    // as vanished below.
    names.clear();
    if (err != -ENOENT) denied = 1;
  }
  std::sort(names.begin(), names.end());
  std::set<std::string> seen;
  for (const std::string& name : names) {
    if (name.rfind("event", 0) != 0) continue;
    std::string path = dir_ + "/" + name;
    devStat st;
    if (os_.stat(path, st) < 0 || !st.isChar) continue;
    seen.insert(path);
    if (auto it = devs_.find(path); it != devs_.end()) {
      // The same path with another inode or device number is a different device, so the old
      // descriptor is dropped and the node opened afresh.
      if (it->second.ino == st.ino && it->second.rdev == st.rdev) continue;
      drop(it);
    }
    evdevDev d;
    // A node whose open fails is not remembered, so the next scan tries it again and picks up
    // permissions granted since.
    int err = openDevice(path, st, d);
    if (err == -EACCES || err == -EPERM) {
      denied++;
    } else if (err == 0) {
      if (d.fd >= 0) changed_ = true;
      devs_.emplace(path, std::move(d));
    }
  }
  for (auto it = devs_.begin(); it != devs_.end();) {
    // drop erases the entry, so the successor is taken first; erasing from a std::map leaves other
    // iterators valid.
    auto next = std::next(it);
    if (!seen.count(it->first)) drop(it);
    it = next;
  }
  denied_.store(denied, std::memory_order_relaxed);
  count();
}

// Leaves the counters alone; callers run count() once they have finished dropping.
void evdevSet::drop(std::map<std::string, evdevDev>::iterator it) {
  if (it->second.fd >= 0) {
    os_.close(it->second.fd);
    changed_ = true;
  }
  devs_.erase(it);
}

void evdevSet::count() {
  int32_t keyboards = 0, mice = 0;
  for (const auto& [path, d] : devs_) {
    if (d.fd < 0) continue;
    keyboards += d.keyboard;
    mice += d.mouse;
  }
  keyboards_.store(keyboards, std::memory_order_relaxed);
  mice_.store(mice, std::memory_order_relaxed);
}

void evdevSet::refresh() {
  bool dropped = false;
  for (auto it = devs_.begin(); it != devs_.end();) {
    auto next = std::next(it);
    evdevDev& d = it->second;
    // A device dropped here is no longer in the map, so a later scan treats its node as new.
    if (d.fd >= 0 && d.needed && os_.getKeys(d.fd, d.state.bytes()) < 0) {
      drop(it);
      dropped = true;
    }
    it = next;
  }
  if (dropped) count();
}

void evdevSet::closeAll() {
  while (!devs_.empty()) drop(devs_.begin());
  count();
}

bool evdevSet::serves(std::span<const uint16_t> codes) const {
  for (const auto& [path, d] : devs_) {
    if (d.fd >= 0 && d.caps.hasAny(codes)) return true;
  }
  return false;
}

void evdevSet::setNeeded(const keyBits& needed) {
  for (auto& [path, d] : devs_) {
    d.needed = d.fd >= 0 && d.caps.intersects(needed);
    // Old bits would otherwise show as held keys if the device became needed again before the next
    // refresh.
    if (!d.needed) d.state.clear();
  }
}

bool evdevSet::down(std::span<const uint16_t> codes) const {
  for (const auto& [path, d] : devs_) {
    if (d.needed && d.state.hasAny(codes)) return true;
  }
  return false;
}

}  // namespace voxharbor::hotkey

/*
 * Turns evemu text into recordings and answers device queries from them, with nodes kept in memory
 * in place of real devices. parseEvemu yields the bitmaps and timed events that plug stores in a
 * node; open ties a descriptor to that node's path and inode number, and each descriptor query
 * resolves the pair again. Replay keeps no position: getKeys works out the held keys afresh from
 * the clock. One mutex guards nodes, folders, descriptors and counters.
 */
#include "client/hotkey/testing/fake_devices.h"

#include <linux/input.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/files.h"

namespace voxharbor::hotkey {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  while (!(s = trim(s)).empty()) {
    size_t end = s.find_first_of(" \t");
    out.push_back(s.substr(0, end));
    if (end == std::string_view::npos) break;
    s.remove_prefix(end);
  }
  return out;
}

// Succeeds only when the whole of s is one number that fits T: "1g" in base 16 stops at the g and
// fails, as do an empty string and 10000 hex for a uint16_t.
template <class T>
bool number(std::string_view s, T& out, int base) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

base::Result<evemuRecording> parseEvemu(std::string_view text) {
  evemuRecording rec;
  int line = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view l = text.substr(0, nl);
    // The line is cut off before it is parsed, so the continue below still moves on; a last line
    // without a newline empties text.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    line++;
    l = trim(l);
    if (l.empty() || l[0] == '#') continue;
    auto bad = [&] { return base::NewError("evemu line " + std::to_string(line) + ": bad"); };
    if (l.size() < 2 || l[1] != ':') return bad();
    const char kind = l[0];
    std::vector<std::string_view> f = fields(l.substr(2));
    if (kind == 'N') {
      rec.name = std::string(trim(l.substr(2)));
    } else if (kind == 'B') {
      unsigned type = 0;
      if (f.empty() || !number(f[0], type, 16)) return bad();
      // Bytes are appended, so several B lines of one type join into one bitmap: two lines of 8
      // bytes give bytes 0 to 15.
      std::vector<uint8_t>& bits = rec.bits[type];
      for (size_t i = 1; i < f.size(); i++) {
        unsigned byte = 0;
        if (!number(f[i], byte, 16) || byte > 0xFF) return bad();
        bits.push_back(static_cast<uint8_t>(byte));
      }
    } else if (kind == 'E') {
      // E: <seconds>.<microseconds> <type hex> <code hex> <value decimal>
      if (f.size() != 4) return bad();
      size_t dot = f[0].find('.');
      uint64_t sec = 0, usec = 0;
      evemuEvent e;
      // The test for a missing dot must come first, since npos + 1 wraps to 0 and the second
      // substr would then take the whole field.
      if (dot == std::string_view::npos || !number(f[0].substr(0, dot), sec, 10) ||
          !number(f[0].substr(dot + 1), usec, 10) || !number(f[1], e.type, 16) ||
          !number(f[2], e.code, 16) || !number(f[3], e.value, 10)) {
        return bad();
      }
      // The fraction is read as a whole count of microseconds: "1.000250" becomes 1 s + 250 us.
      e.at = std::chrono::seconds(sec) + std::chrono::microseconds(usec);
      rec.events.push_back(e);
    } else if (std::strchr("IPALS", kind) == nullptr) {
      // Lines of kinds I, P, A, L and S are skipped; another letter fails the whole parse.
      return bad();
    }
  }
  return rec;
}

base::Result<evemuRecording> loadEvemu(const std::string& path) {
  base::Result<base::Bytes> b = base::ReadFile(path);
  if (!b.ok()) return b.error();
  return parseEvemu(std::string_view(reinterpret_cast<const char*>(b->data()), b->size()));
}

std::string testdataPath(const std::string& name) {
  return std::string(VH_HOTKEY_TESTDATA) + "/" + name;
}

void fakeDeviceOS::plug(const std::string& path, evemuRecording rec) {
  std::lock_guard lk(mu_);
  node& n = nodes_[path];
  // Replugging a path starts from a blank node: counters, masks and an error set by failOpen are
  // gone, and the new inode number cuts off descriptors opened before.
  n = node{};
  n.ino = nextIno_++;
  n.rec = std::move(rec);
  n.plugged = clock_.Now();
  dirs_.insert(path.substr(0, path.rfind('/')));
}

void fakeDeviceOS::unplug(const std::string& path) {
  std::lock_guard lk(mu_);
  nodes_.erase(path);
}

void fakeDeviceOS::renumber(const std::string& path) {
  std::lock_guard lk(mu_);
  // The recording and its plug time stay, so the replay goes on where it was for a descriptor
  // opened afterwards.
  if (auto it = nodes_.find(path); it != nodes_.end()) it->second.ino = nextIno_++;
}

void fakeDeviceOS::addFile(const std::string& path) {
  std::lock_guard lk(mu_);
  node& n = nodes_[path];
  n = node{};
  n.isChar = false;
  n.ino = nextIno_++;
  dirs_.insert(path.substr(0, path.rfind('/')));
}

void fakeDeviceOS::addDir(const std::string& dir) {
  std::lock_guard lk(mu_);
  dirs_.insert(dir);
}

void fakeDeviceOS::failOpen(const std::string& path, int err) {
  std::lock_guard lk(mu_);
  nodes_[path].openErr = err;
}

void fakeDeviceOS::failList(int err) {
  std::lock_guard lk(mu_);
  listErr_ = err;
}

int fakeDeviceOS::opens(const std::string& path) const {
  std::lock_guard lk(mu_);
  auto it = nodes_.find(path);
  // The count lives in the node, so it is 0 again after unplug or a new plug.
  return it == nodes_.end() ? 0 : it->second.opens;
}

int fakeDeviceOS::keyReads(const std::string& path) const {
  std::lock_guard lk(mu_);
  auto it = nodes_.find(path);
  return it == nodes_.end() ? 0 : it->second.keyReads;
}

int fakeDeviceOS::openDescriptors() const {
  std::lock_guard lk(mu_);
  return static_cast<int>(fds_.size());
}

std::vector<fakeDeviceOS::maskCall> fakeDeviceOS::masks(const std::string& path) const {
  std::lock_guard lk(mu_);
  auto it = nodes_.find(path);
  return it == nodes_.end() ? std::vector<maskCall>{} : it->second.masks;
}

int fakeDeviceOS::list(const std::string& dir, std::vector<std::string>& names) {
  std::lock_guard lk(mu_);
  if (listErr_) return -listErr_;
  if (!dirs_.count(dir)) return -ENOENT;
  for (const auto& [path, n] : nodes_) {
    // Only direct children match: for "/dev/input", "/dev/input/event0" gives "event0", while
    // "/dev/input/by-id/x" is left out for its second slash.
    if (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
        path[dir.size()] == '/' && path.find('/', dir.size() + 1) == std::string::npos) {
      names.push_back(path.substr(dir.size() + 1));
    }
  }
  // The real folder lists in no particular order.
  std::reverse(names.begin(), names.end());
  return 0;
}

int fakeDeviceOS::stat(const std::string& path, devStat& st) {
  std::lock_guard lk(mu_);
  auto it = nodes_.find(path);
  if (it == nodes_.end()) return -ENOENT;
  st.isChar = it->second.isChar;
  st.ino = it->second.ino;
  st.rdev = 0xD40;  // major 13, as input devices have
  return 0;
}

int fakeDeviceOS::open(const std::string& path) {
  std::lock_guard lk(mu_);
  auto it = nodes_.find(path);
  if (it == nodes_.end()) return -ENOENT;
  // Counted before the error check, so failed attempts on an existing node show up in opens too.
  it->second.opens++;
  if (it->second.openErr) return -it->second.openErr;
  int fd = nextFd_++;
  fds_[fd] = openFile{path, it->second.ino};
  return fd;
}

// The caller must hold mu_ for as long as it uses the result, as unplug erases the node. A
// descriptor opened at inode 1000 gives nullptr once its path has inode 1001.
fakeDeviceOS::node* fakeDeviceOS::liveLocked(int fd) {
  auto f = fds_.find(fd);
  if (f == fds_.end()) return nullptr;
  auto it = nodes_.find(f->second.path);
  if (it == nodes_.end() || it->second.ino != f->second.ino) return nullptr;
  return &it->second;
}

int fakeDeviceOS::getBits(int fd, unsigned type, std::span<uint8_t> out) {
  std::lock_guard lk(mu_);
  node* n = liveLocked(fd);
  // A descriptor still in fds_ has lost its device, hence ENODEV; one never opened or already
  // closed gives EBADF.
  if (!n) return fds_.count(fd) ? -ENODEV : -EBADF;
  std::fill(out.begin(), out.end(), 0);
  auto it = n->rec.bits.find(type);
  if (it != n->rec.bits.end()) {
    // A longer bitmap is cut to the buffer and a shorter one leaves zeros behind it; a type
    // without a bitmap reads as all zeros and still succeeds.
    std::copy_n(it->second.begin(), std::min(out.size(), it->second.size()), out.begin());
  }
  return 0;
}

int fakeDeviceOS::setMask(int fd, unsigned type, std::span<const uint8_t> mask) {
  std::lock_guard lk(mu_);
  node* n = liveLocked(fd);
  if (!n) return fds_.count(fd) ? -ENODEV : -EBADF;
  // The mask is only recorded; getKeys does not filter by it.
  n->masks.push_back(maskCall{type, std::vector<uint8_t>(mask.begin(), mask.end())});
  return 0;
}

int fakeDeviceOS::getKeys(int fd, std::span<uint8_t> out) {
  std::lock_guard lk(mu_);
  node* n = liveLocked(fd);
  if (!n) return fds_.count(fd) ? -ENODEV : -EBADF;
  n->keyReads++;
  std::fill(out.begin(), out.end(), 0);
  const base::Duration now = clock_.Now() - n->plugged;
  for (const evemuEvent& e : n->rec.events) {
    // Stopping here relies on events being in time order: an early stamp placed after a later one
    // waits for the later one.
    if (e.at > now) break;
    if (e.type != EV_KEY || e.code / 8 >= out.size()) continue;
    // Code 30 lands in byte 3 as bit 6, 0x40. Any nonzero value, autorepeat's 2 included, keeps
    // the key held.
    const auto bit = static_cast<uint8_t>(1u << (e.code % 8));
    if (e.value != 0) {
      out[e.code / 8] |= bit;
    } else {
      out[e.code / 8] &= static_cast<uint8_t>(~bit);
    }
  }
  return 0;
}

void fakeDeviceOS::close(int fd) {
  std::lock_guard lk(mu_);
  // Unplugging leaves the entry in place, so openDescriptors counts a dead descriptor until it is
  // closed here.
  fds_.erase(fd);
}

}  // namespace voxharbor::hotkey

/*
 * Works out which key combination a user pressed from repeated snapshots of key state. The caller
 * updates down, then calls feed; the largest set held at once is remembered, and the result is
 * given once none of the counted keys is still down.
 */
#include "client/hotkey/capture_state.h"

#include <algorithm>

namespace voxharbor::hotkey {

captureState::captureState(std::vector<Code> c)
    : codes(std::move(c)),
      down(codes.size(), false),
      ignore_(codes.size(), false),
      press_seq_(codes.size(), 0) {}

feedResult captureState::feed() {
  held_.clear();
  for (size_t i = 0; i < codes.size(); i++) {
    if (!started_) ignore_[i] = down[i];
    if (ignore_[i]) {
      // Held since before the capture: ignored until released once.
      ignore_[i] = down[i];
      continue;
    }
    if (down[i]) {
      if (press_seq_[i] == 0) press_seq_[i] = ++seq_;
      held_.push_back({i, press_seq_[i]});
    } else {
      press_seq_[i] = 0;  // pressed again later, it gets a later number
    }
  }
  if (!started_) {
    started_ = true;
    return {};
  }
  // Only a larger set replaces the best one: letting go of Ctrl+A key by key keeps the pair, and
  // so does a later pair.
  if (held_.size() > best_.size()) best_ = held_;
  if (!best_.empty() && held_.empty()) return result();
  return {};
}

feedResult captureState::result() const {
  std::vector<captured> order = best_;
  std::stable_sort(order.begin(), order.end(), [&](const captured& a, const captured& b) {
    int ca = codeClass(codes[a.idx]), cb = codeClass(codes[b.idx]);
    if (ca != cb) return ca < cb;
    return a.seq < b.seq;
  });
  feedResult r;
  r.done = true;
  for (const captured& c : order) r.b.Keys.push_back(codes[c.idx]);
  // Escape or the left button pressed with another key gives two codes and is kept.
  if (r.b.Keys.size() == 1) {
    if (r.b.Keys[0] == kCodeEscape) {
      r.err = kErrCaptureCanceled;
      r.b = {};
    } else if (r.b.Keys[0] == kCodeMouseLeft) {
      r.err = kErrLeftClickAlone;
      r.b = {};
    }
  }
  return r;
}

}  // namespace voxharbor::hotkey

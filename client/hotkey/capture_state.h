// captureState: the recording of one new key combination from successive
// samples of the capture codes.
//
//   captureState cs = newCaptureState(src.captureCodes());
//   for (;;) {
//     src.poll(cs.down);
//     if (auto r = cs.feed(); r.done) return r;   // binding or error
//   }
//
// The first sample marks keys already held as ignored (until released);
// every later press gets a rising press number. The largest set of keys
// held at one moment wins (the first of equally large sets); once all are
// released the capture is done. Touched by one task only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "client/hotkey/binding.h"
#include "client/hotkey/keys.h"

namespace voxharbor::hotkey {

// captured: one held key: its index into the capture codes and its press
// number.
struct captured {
  size_t idx = 0;
  uint32_t seq = 0;
};

// feedResult: the outcome of one feed; `b` and `err` matter when `done`.
struct feedResult {
  Binding b;
  base::Error err;
  bool done = false;
};

class captureState {
 public:
  explicit captureState(std::vector<Code> codes);

  // feed takes the sample in `down` (one flag per code).
  feedResult feed();
  // result: the binding of `best`: modifiers first, then other keys, then
  // mouse buttons, each group in press order. Escape alone gives
  // kErrCaptureCanceled, the left mouse button alone kErrLeftClickAlone.
  feedResult result() const;

  const std::vector<Code> codes;
  std::vector<bool> down;  // filled by the source before each feed

 private:
  std::vector<bool> ignore_;
  std::vector<uint32_t> press_seq_;  // 0: not pressed
  bool started_ = false;
  uint32_t seq_ = 0;
  std::vector<captured> held_;
  std::vector<captured> best_;
};

inline captureState newCaptureState(std::vector<Code> codes) {
  return captureState(std::move(codes));
}

}  // namespace voxharbor::hotkey

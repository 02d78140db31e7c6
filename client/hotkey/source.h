// source: the interface of a key source, which samples whether keys and
// mouse buttons are held anywhere on the desktop.
//
// The manager's polling task is the only caller of watch, poll and
// captureCodes; status and requestPermission may be called from any task;
// close is called once, after the polling task has ended.
//
//   src.watch({0xE0, 0x04});
//   std::vector<bool> down(2);
//   src.poll(down);          // down[0]: Left Ctrl held, down[1]: A held
#pragma once

#include <vector>

#include "base/error.h"
#include "client/hotkey/binding.h"
#include "client/hotkey/keys.h"

namespace voxharbor::hotkey {

class source {
 public:
  virtual ~source() = default;

  // captureCodes: every code a capture may report.
  virtual std::vector<Code> captureCodes() = 0;
  // close releases what the source holds.
  virtual base::Error close() = 0;
  // poll fills one flag per code of the last watch list, in its order.
  // REQUIRES: down.size() equals the size of the last watch list.
  virtual void poll(std::vector<bool>& down) = 0;
  // requestPermission asks for the right to read input devices.
  virtual void requestPermission() = 0;
  // status reports which back end reads the keys and why hotkeys may not
  // work everywhere. Thread-safe.
  virtual Status status() = 0;
  // watch sets the codes that the following polls report.
  virtual void watch(const std::vector<Code>& codes) = 0;
};

}  // namespace voxharbor::hotkey

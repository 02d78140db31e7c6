#pragma once

// Short names for the HID usage codes the hotkey tests press.

#include "client/hotkey/keys.h"

namespace voxharbor::hotkey::testing_codes {

inline constexpr Code A = 0x04, B = 0x05, C = 0x06, K = 0x0E, Esc = 0x29, Ctrl = 0xE0,
                      Shift = 0xE1, Alt = 0xE2, Left = Mouse(1), Back = Mouse(4);

}  // namespace voxharbor::hotkey::testing_codes

// JSON forms of the hotkey records: Binding {"keys": [numbers]} and
// Status {"supported", "backend", "needsPermission", "hint"}, the hint left
// out when empty.
//
//   base::Result<std::string> text = base::json::Marshal(Binding{{0xE0, 0x04}});
//   // {"keys":[224,4]}
//
// Reading is lenient (unknown keys ignored, keys matched without regard to
// case); a key code that is not a number in 0..65535 is an error.
#pragma once

#include "base/json.h"
#include "client/hotkey/binding.h"

namespace voxharbor::hotkey {

void ToJSON(base::json::Writer& out, const Binding& b);
void FromJSON(base::json::Reader& in, Binding& b);
void ToJSON(base::json::Writer& out, const Status& s);
void FromJSON(base::json::Reader& in, Status& s);

}  // namespace voxharbor::hotkey

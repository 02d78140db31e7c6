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

void ToJSON(base::json::Json& out, const Binding& b);
void FromJSON(const base::json::Json& in, Binding& b, base::json::Decoder& d);
void ToJSON(base::json::Json& out, const Status& s);
void FromJSON(const base::json::Json& in, Status& s, base::json::Decoder& d);

}  // namespace voxharbor::hotkey

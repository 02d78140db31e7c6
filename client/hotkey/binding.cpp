/*
 * Cleans lists of hotkey combinations, joins the key names of one combination into display text,
 * and defines the error values of the hotkey code. Cleaning builds a new map, so the caller's
 * bindings stay as they were.
 */
#include "client/hotkey/binding.h"

#include <algorithm>

namespace voxharbor::hotkey {

const base::Error kErrCaptureCanceled = base::NewError("hotkey capture canceled");
const base::Error kErrLeftClickAlone =
    base::NewError("hotkey: the left mouse button alone cannot be bound");
const base::Error kErrHotkeysUnsupported =
    base::NewError("hotkey: global hotkeys are not available on this system");
const base::Error kErrManagerClosed = base::NewError("hotkey: manager closed");

std::string String(const Binding& b, const std::function<std::string(Code)>& name) {
  std::string out;
  for (size_t i = 0; i < b.Keys.size(); i++) {
    if (i > 0) out += " + ";
    out += name(b.Keys[i]);
  }
  return out;
}

Bindings normalizeBindings(const Bindings& m) {
  Bindings out;
  for (const auto& [action, list] : m) {
    std::vector<Binding> kept;
    for (const Binding& b : list) {
      // Counted before cleaning: 65 copies of one code are dropped, though they would shrink to a
      // single key.
      if (b.Keys.empty() || b.Keys.size() > kMaxBindingEntries) continue;
      Binding c;
      c.Keys.reserve(b.Keys.size());
      for (Code k : b.Keys) {
        if (k != kCodeNone) c.Keys.push_back(k);
      }
      std::sort(c.Keys.begin(), c.Keys.end());
      // unique removes only neighbouring repeats, so the sort has to come first.
      c.Keys.erase(std::unique(c.Keys.begin(), c.Keys.end()), c.Keys.end());
      if (c.Keys.empty() || c.Keys.size() > kMaxBindingCodes) continue;
      if (std::find(kept.begin(), kept.end(), c) != kept.end()) continue;
      kept.push_back(std::move(c));
    }
    if (!kept.empty()) out.emplace(action, std::move(kept));
  }
  return out;
}

}  // namespace voxharbor::hotkey

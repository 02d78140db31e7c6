// The JSON reader. A text that parses dumps to a text that parses to an
// equal tree, and that tree dumps to the same text again. Equal, not
// identical: a negative zero dumps as "-0" (as Go writes it), which reads
// back as the integer 0; a literal beyond a double reads as infinite and
// dumps as null, so such trees are only checked for a stable dump.
#include <cmath>
#include <string_view>

#include "base/json.h"
#include "fuzz/fuzz_target.h"

namespace json = voxharbor::base::json;

namespace {

bool allFinite(const json::Json& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured()) {
    for (const auto& e : v) {
      if (!allFinite(e)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  json::Json tree;
  bool parsed = !json::Parse(text, tree);
  if (parsed) {
    FUZZ_DECODED();
    std::string once = json::Dump(tree);
    json::Json again;
    FUZZ_CHECK(!json::Parse(once, again));
    if (allFinite(tree)) FUZZ_CHECK(again == tree);
    std::string twice = json::Dump(again);
    json::Json third;
    FUZZ_CHECK(!json::Parse(twice, third));
    FUZZ_CHECK(json::Dump(third) == twice);
    (void)json::Dump(tree, 2);
  }
  return 0;
}

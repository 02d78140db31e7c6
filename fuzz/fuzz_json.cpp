// The JSON reader. A text that parses dumps to a text that parses to the
// same dump.
#include <string_view>

#include "base/json.h"
#include "fuzz/fuzz_target.h"

namespace json = voxharbor::base::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  json::Json tree;
  bool parsed = !json::Parse(text, tree);
  if (parsed) {
    std::string once = json::Dump(tree);
    json::Json again;
    FUZZ_CHECK(!json::Parse(once, again));
    FUZZ_CHECK(json::Dump(again) == once);
    (void)json::Dump(tree, 2);
  }
  return 0;
}

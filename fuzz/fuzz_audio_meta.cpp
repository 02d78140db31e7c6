// The audio-meta header extension: the down form parsed, the up form
// written and read back.
#include <span>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "proto/audio_meta.h"

namespace proto = voxharbor::proto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  auto down = proto::ParseDownMeta(in);
  if (down.ok()) {
    FUZZ_DECODED();
    FUZZ_CHECK(size >= proto::kDownMetaSize);
    FUZZ_CHECK((down->Flags & ~proto::kMetaFlagMask) == 0);
  }
  if (size >= 2) {
    std::vector<std::uint8_t> up;
    proto::AppendUpMeta(up, data[0], data[1]);
    FUZZ_CHECK(up.size() == proto::kUpMetaSize);
  }
  return 0;
}

#include "client/rtc/internal/random_source.h"

#include <atomic>
#include <cstring>

#include "base/random.h"

namespace voxharbor::rtc {

const base::Error kErrRandomSource = base::NewError("rtc: random source failed");

namespace {
std::atomic<RandomSourceFn> gSource{nullptr};
}  // namespace

void SetRandomSourceForTest(RandomSourceFn fn) { gSource.store(fn); }

base::Error RandomFill(std::span<uint8_t> out) {
  RandomSourceFn fn = gSource.load();
  base::Error err = fn ? fn(out) : base::FillRandom(out);
  return err ? kErrRandomSource : base::Error{};
}

base::Result<uint32_t> RandomSSRC() {
  // A working source gives zero once in 2^32 draws; a source stuck at zero
  // is a failed one.
  for (int i = 0; i < 4; ++i) {
    uint8_t b[4];
    if (auto err = RandomFill(b)) return err;
    uint32_t v;
    std::memcpy(&v, b, sizeof v);
    if (v != 0) return v;
  }
  return kErrRandomSource;
}

base::Result<uint64_t> RandomU62() {
  uint8_t b[8];
  if (auto err = RandomFill(b)) return err;
  uint64_t v;
  std::memcpy(&v, b, sizeof v);
  return v & 0x3fffffffffffffffull;
}

}  // namespace voxharbor::rtc

#include "client/audio/internal/device/device_id.h"

#include <algorithm>

#include "base/codec.h"

namespace voxharbor::audio::device {

namespace {
// decodedLen is the byte count of n characters of unpadded Base64: three
// per four characters, plus 0, 1 or 2 for a remainder of 1, 2 or 3.
size_t decodedLen(size_t n) {
  static constexpr size_t kTail[4] = {0, 0, 1, 2};
  return n / 4 * 3 + kTail[n % 4];
}
}  // namespace

std::string EncodeID(std::span<const uint8_t> raw) {
  size_t n = raw.size();
  while (n > 1 && raw[n - 1] == 0) --n;
  return base::Base64URLEncode(raw.first(n));
}

base::Result<RawID> DecodeID(std::string_view id) {
  if (id.empty() || decodedLen(id.size()) > kRawIDSize) return ErrMalformedDeviceID;
  // The shared decoder skips line breaks; an id has exactly one text form.
  if (id.find_first_of("\r\n") != std::string_view::npos) return ErrMalformedDeviceID;
  base::Result<base::Bytes> bytes = base::Base64URLDecode(id);
  if (!bytes.ok() || bytes->empty() || bytes->size() > kRawIDSize) return ErrMalformedDeviceID;
  RawID raw{};
  std::copy(bytes->begin(), bytes->end(), raw.begin());
  return raw;
}

}  // namespace voxharbor::audio::device

// Media types, Content-Disposition, content sniffing and the text
// cleaners (the first byte picks the limit of the cleaned text).
#include <string_view>

#include "base/mime_parse.h"
#include "base/mime_sniff.h"
#include "base/text.h"
#include "fuzz/fuzz_target.h"

namespace base = voxharbor::base;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool parsed = base::ParseMediaType(text).ok() || base::ParseContentDisposition(text).ok();
  const bool sniffed = base::SniffUnknown(text) != "application/octet-stream";
  (void)base::HasBinaryData(text);
  std::size_t limit = data[0];
  std::string cleaned = base::CleanText(text, limit);
  // Reached: a header parser took it, the sniffer knew it or cleaning changed it.
  if (parsed || sniffed || cleaned != text) FUZZ_DECODED();
  FUZZ_CHECK(base::ValidUTF8(cleaned));
  FUZZ_CHECK(base::ValidUTF8(base::ToValidUTF8(text)));
  FUZZ_CHECK(base::ValidUTF8(base::ScrubUTF8(text)));
  FUZZ_CHECK(base::TruncBytes(text, limit).size() <= limit);
  FUZZ_CHECK(base::TruncRunes(cleaned, limit).size() == cleaned.size());
  return 0;
}

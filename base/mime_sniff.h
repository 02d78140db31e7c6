// Content sniffing by the WHATWG MIME Sniffing rules.
//
// SniffUnknown runs the "rules for identifying an unknown MIME type" over
// the first 512 bytes of a resource, as a browser does for a resource that
// came without a type, and returns a MIME type essence (no parameters):
//
//   std::string ct = base::SniffUnknown(data);       // "image/png", "text/plain", ...
//   if (ct == base::kOctetStream) { ... }             // nothing matched, binary bytes
//
// The pattern groups are also available one by one (image, audio/video,
// font, archive); each returns an empty string when nothing matches.
// All functions are pure and safe on any input, from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace voxharbor::base {

// kSniffLength: the number of leading bytes the sniffer looks at.
inline constexpr std::size_t kSniffLength = 512;

inline constexpr std::string_view kOctetStream = "application/octet-stream";
inline constexpr std::string_view kTextPlain = "text/plain";

struct SniffOptions {
  // scriptable: also recognise HTML, XML and PDF (the "sniff-scriptable"
  // flag). On by default, as for a resource fetched without a type.
  bool scriptable = true;
  // fonts: also try the font signatures before the archive ones. Off by
  // default: the standard rules for an unknown type do not look for fonts.
  bool fonts = false;
};

// SniffUnknown returns the sniffed MIME type essence of data (only the first
// kSniffLength bytes are read): "application/octet-stream" when nothing
// matches and the bytes hold binary data, "text/plain" for text.
std::string SniffUnknown(std::string_view data, SniffOptions options = {});

// MatchImageType: the image signatures (ICO/CUR, BMP, GIF, WebP, PNG,
// JPEG), or "".
std::string MatchImageType(std::string_view data);

// MatchAudioVideoType: AIFF, MP3 with ID3, Ogg, MIDI, AVI, WAVE, then the
// MP4, WebM and MP3-without-ID3 rules, or "".
std::string MatchAudioVideoType(std::string_view data);

// MatchFontType: Embedded OpenType, TrueType, OpenType, TrueType
// collection, WOFF, WOFF 2, or "".
std::string MatchFontType(std::string_view data);

// MatchArchiveType: gzip, zip, RAR, or "".
std::string MatchArchiveType(std::string_view data);

// HasBinaryData reports whether data holds a binary data byte (0x00-0x08,
// 0x0B, 0x0E-0x1A, 0x1C-0x1F).
bool HasBinaryData(std::string_view data);

}  // namespace voxharbor::base

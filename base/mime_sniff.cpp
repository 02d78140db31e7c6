// WHATWG MIME Sniffing: the signature tables and the special rules for
// MP4, WebM and MP3 without an ID3 tag. Every read is bounds-checked: the
// input is whatever a user or a server handed us.
#include "base/mime_sniff.h"

#include <array>
#include <cstdint>

namespace voxharbor::base {
namespace {

using u8 = std::uint8_t;

// A row of a signature table. Patterns and masks are written as strings
// of the same length; leadingSpace lets the row skip the white-space bytes
// 09 0A 0C 0D 20 before the pattern; tagEnd requires a tag-terminating
// byte (20 or 3E) right after it.
struct Signature {
  std::string_view pattern;
  std::string_view mask;
  std::string_view type;
  bool leadingSpace = false;
  bool tagEnd = false;
};

bool IsSniffSpace(u8 b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }

bool Matches(std::string_view in, const Signature& sig) {
  if (in.size() < sig.pattern.size()) return false;
  std::size_t s = 0;
  if (sig.leadingSpace) {
    while (s < in.size() && IsSniffSpace(static_cast<u8>(in[s]))) ++s;
  }
  for (std::size_t p = 0; p < sig.pattern.size(); ++p, ++s) {
    if (s >= in.size()) return false;
    u8 mask = sig.mask.empty() ? 0xFF : static_cast<u8>(sig.mask[p]);
    if ((static_cast<u8>(in[s]) & mask) != static_cast<u8>(sig.pattern[p])) return false;
  }
  if (sig.tagEnd) {
    if (s >= in.size()) return false;
    u8 b = static_cast<u8>(in[s]);
    if (b != 0x20 && b != 0x3E) return false;
  }
  return true;
}

template <std::size_t N>
std::string MatchTable(std::string_view in, const std::array<Signature, N>& table) {
  for (const auto& sig : table) {
    if (Matches(in, sig)) return std::string(sig.type);
  }
  return {};
}

using namespace std::string_view_literals;

// An HTML row: the name is matched without regard to ASCII letter case
// (mask DF on letters), after leading white space, followed by 20 or 3E.
constexpr Signature Html(std::string_view pattern, std::string_view mask) {
  return {pattern, mask, "text/html", true, true};
}

const std::array<Signature, 19> kScriptable = {{
    Html("<!DOCTYPE HTML", "\xFF\xFF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xFF\xDF\xDF\xDF\xDF"),
    Html("<HTML", "\xFF\xDF\xDF\xDF\xDF"),
    Html("<HEAD", "\xFF\xDF\xDF\xDF\xDF"),
    Html("<SCRIPT", "\xFF\xDF\xDF\xDF\xDF\xDF\xDF"),
    Html("<IFRAME", "\xFF\xDF\xDF\xDF\xDF\xDF\xDF"),
    Html("<H1", "\xFF\xDF\xFF"),
    Html("<DIV", "\xFF\xDF\xDF\xDF"),
    Html("<FONT", "\xFF\xDF\xDF\xDF\xDF"),
    Html("<TABLE", "\xFF\xDF\xDF\xDF\xDF\xDF"),
    Html("<A", "\xFF\xDF"),
    Html("<STYLE", "\xFF\xDF\xDF\xDF\xDF\xDF"),
    Html("<TITLE", "\xFF\xDF\xDF\xDF\xDF\xDF"),
    Html("<B", "\xFF\xDF"),
    Html("<BODY", "\xFF\xDF\xDF\xDF\xDF"),
    Html("<BR", "\xFF\xDF\xDF"),
    Html("<P", "\xFF\xDF"),
    Html("<!--", "\xFF\xFF\xFF\xFF"),
    {"<?xml", "", "text/xml", true, false},
    {"%PDF-", "", "application/pdf"},
}};

const std::array<Signature, 4> kNonScriptable = {{
    {"%!PS-Adobe-", "", "application/postscript"},
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain"},  // UTF-16BE BOM
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain"},  // UTF-16LE BOM
    {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain"},  // UTF-8 BOM
}};

const std::array<Signature, 8> kImage = {{
    {"\x00\x00\x01\x00"sv, "", "image/x-icon"},  // Windows icon
    {"\x00\x00\x02\x00"sv, "", "image/x-icon"},  // Windows cursor
    {"BM", "", "image/bmp"},
    {"GIF87a", "", "image/gif"},
    {"GIF89a", "", "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"},
    {"\x89PNG\r\n\x1A\n", "", "image/png"},
    {"\xFF\xD8\xFF", "", "image/jpeg"},
}};

const std::array<Signature, 6> kAudioVideo = {{
    {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/aiff"},
    {"ID3", "", "audio/mpeg"},
    {"OggS\x00"sv, "", "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "", "audio/midi"},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "video/avi"},
    {"RIFF\x00\x00\x00\x00" "WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/wave"},
}};

constexpr std::string_view kEotPattern =
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv;
constexpr std::string_view kEotMask =
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv;
static_assert(kEotPattern.size() == 36 && kEotMask.size() == 36);

const std::array<Signature, 6> kFont = {{
    {kEotPattern, kEotMask, "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, "", "font/ttf"},
    {"OTTO", "", "font/otf"},
    {"ttcf", "", "font/collection"},
    {"wOFF", "", "font/woff"},
    {"wOF2", "", "font/woff2"},
}};

const std::array<Signature, 3> kArchive = {{
    {"\x1F\x8B\x08", "", "application/x-gzip"},
    {"PK\x03\x04", "", "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "", "application/x-rar-compressed"},
}};

u8 At(std::string_view s, std::size_t i) { return static_cast<u8>(s[i]); }

// MP4: an "ftyp" box at the start whose major brand or one of whose
// compatible brands begins with "mp4".
bool IsMP4(std::string_view s) {
  const std::size_t length = s.size();
  if (length < 12) return false;
  std::uint32_t boxSize = (std::uint32_t{At(s, 0)} << 24) | (std::uint32_t{At(s, 1)} << 16) |
                          (std::uint32_t{At(s, 2)} << 8) | std::uint32_t{At(s, 3)};
  if (length < boxSize || boxSize % 4 != 0) return false;
  if (s.substr(4, 4) != "ftyp") return false;
  if (s.substr(8, 3) == "mp4") return true;
  // boxSize <= length and both counters are multiples of 4, so the three
  // bytes read here always lie inside the data.
  for (std::size_t read = 16; read < boxSize; read += 4) {
    if (s.substr(read, 3) == "mp4") return true;
  }
  return false;
}

// Length in bytes of the EBML variable-size integer starting at s[i].
std::size_t VintLength(std::string_view s, std::size_t i) {
  u8 mask = 0x80;
  std::size_t n = 1;
  while (n < 8 && (At(s, i) & mask) == 0) {
    mask >>= 1;
    ++n;
  }
  return n;
}

// WebM: an EBML header with a DocType element (id 42 82) that starts
// within the first 38 bytes and holds "webm", possibly preceded by zero
// bytes. A candidate that holds anything else does not end the search: the
// scan goes on from behind its size field. The value must leave at least
// five bytes after the size field, as the standard's "iter >= length - 4"
// test demands.
bool IsWebM(std::string_view s) {
  const std::size_t length = s.size();
  if (length < 4) return false;
  if (s.substr(0, 4) != "\x1A\x45\xDF\xA3"sv) return false;
  for (std::size_t iter = 4; iter + 1 < length && iter < 38; ++iter) {
    if (At(s, iter) != 0x42 || At(s, iter + 1) != 0x82) continue;
    iter += 2;
    if (iter >= length) return false;
    iter += VintLength(s, iter);
    if (iter + 4 >= length) return false;
    std::size_t i = iter;
    while (i < length && At(s, i) == 0x00) ++i;  // padding before the value
    if (i + 4 <= length && s.substr(i, 4) == "webm") return true;
  }
  return false;
}

// MP3 without ID3: two consecutive MPEG audio layer III frame headers, the
// second where the first frame's size says it starts.
struct Mp3Frame {
  unsigned version;
  std::uint32_t bitrate;
  std::uint32_t freq;
  unsigned pad;
};

constexpr std::array<std::uint32_t, 16> kMp3Rates = {
    0, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000,
    256000, 320000, 0};
constexpr std::array<std::uint32_t, 16> kMp25Rates = {
    0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000,
    144000, 160000, 0};
constexpr std::array<std::uint32_t, 3> kSampleRates = {44100, 48000, 32000};

bool MatchMp3Header(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return false;
  if (At(s, at) != 0xFF || (At(s, at + 1) & 0xE0) != 0xE0) return false;  // frame sync
  unsigned layer = (At(s, at + 1) & 0x06) >> 1;
  if (layer != 1) return false;  // 0 is reserved; only layer III is accepted
  unsigned bitrate = (At(s, at + 2) & 0xF0) >> 4;
  if (bitrate == 15) return false;
  unsigned sampleRate = (At(s, at + 2) & 0x0C) >> 2;
  if (sampleRate == 3) return false;
  return true;
}

// The bit rate table follows the MPEG header layout: version bits 11
// (MPEG-1, the only value with the low bit set besides the reserved 01)
// use the MPEG-1 layer III rates, 10 and 00 (MPEG-2 and 2.5) the lower
// rates. The standard's prose names the tables the other way round, which
// would give real MPEG-1 files a wrong frame size and miss their second
// frame header.
Mp3Frame ParseMp3Frame(std::string_view s, std::size_t at) {
  Mp3Frame f{};
  f.version = (At(s, at + 1) & 0x18) >> 3;
  unsigned bitrateIndex = (At(s, at + 2) & 0xF0) >> 4;
  f.bitrate = (f.version & 0x01) != 0 ? kMp3Rates[bitrateIndex] : kMp25Rates[bitrateIndex];
  f.freq = kSampleRates[(At(s, at + 2) & 0x0C) >> 2];
  f.pad = (At(s, at + 2) & 0x02) >> 1;
  return f;
}

std::size_t Mp3FrameSize(const Mp3Frame& f) {
  std::uint64_t scale = f.version == 1 ? 72 : 144;
  std::uint64_t size = std::uint64_t{f.bitrate} * scale / f.freq;
  if (f.pad != 0) ++size;
  return static_cast<std::size_t>(size);
}

bool IsMP3WithoutID3(std::string_view s) {
  std::size_t at = 0;
  if (!MatchMp3Header(s, at)) return false;
  std::size_t skip = Mp3FrameSize(ParseMp3Frame(s, at));
  if (skip < 4 || skip > s.size() - at) return false;
  at += skip;
  return MatchMp3Header(s, at);
}

std::string_view Header(std::string_view data) { return data.substr(0, kSniffLength); }

}  // namespace

bool HasBinaryData(std::string_view data) {
  for (char c : data) {
    u8 b = static_cast<u8>(c);
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) {
      return true;
    }
  }
  return false;
}

std::string MatchImageType(std::string_view data) {
  return MatchTable(Header(data), kImage);
}

std::string MatchAudioVideoType(std::string_view data) {
  data = Header(data);
  if (auto t = MatchTable(data, kAudioVideo); !t.empty()) return t;
  if (IsMP4(data)) return "video/mp4";
  if (IsWebM(data)) return "video/webm";
  if (IsMP3WithoutID3(data)) return "audio/mpeg";
  return {};
}

std::string MatchFontType(std::string_view data) { return MatchTable(Header(data), kFont); }

std::string MatchArchiveType(std::string_view data) { return MatchTable(Header(data), kArchive); }

std::string SniffUnknown(std::string_view data, SniffOptions options) {
  data = Header(data);
  if (options.scriptable) {
    if (auto t = MatchTable(data, kScriptable); !t.empty()) return t;
  }
  if (auto t = MatchTable(data, kNonScriptable); !t.empty()) return t;
  if (auto t = MatchImageType(data); !t.empty()) return t;
  if (auto t = MatchAudioVideoType(data); !t.empty()) return t;
  if (options.fonts) {
    if (auto t = MatchFontType(data); !t.empty()) return t;
  }
  if (auto t = MatchArchiveType(data); !t.empty()) return t;
  if (!HasBinaryData(data)) return std::string(kTextPlain);
  return std::string(kOctetStream);
}

}  // namespace voxharbor::base

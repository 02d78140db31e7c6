/*
 * Turns a cached file and a web view request into an HTTP answer, whole or in byte ranges.
 * WriteCached sets the file's headers, has the Range value parsed into start and length pairs, and
 * then sends a 416, the whole file, one part or a multipart body. Headers must be complete before
 * WriteHeader, so each path works out its Content-Length before the first body byte. The buffered
 * writer keeps the same rules in memory.
 */
#include "client/core/files/file_serve.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/mime_parse.h"
#include "base/random.h"
#include "base/text.h"

namespace voxharbor::core {

namespace {

// The media types the web view may show in place; anything else, SVG and
// HTML included, is offered as a download.
constexpr std::array<std::string_view, 17> kInlineTypes = {
    "image/png",  "image/jpeg", "image/gif",  "image/webp", "image/avif", "image/bmp",
    "video/mp4",  "video/webm", "video/ogg",  "audio/mpeg", "audio/ogg",  "audio/wav",
    "audio/webm", "audio/flac", "audio/mp4",  "text/plain", "application/pdf"};

// A part of the file, counted from byte 0. parseRanges stores only parts that lie inside the file
// and hold at least one byte, which contentRange needs for its inclusive end: start 95 and length
// 5 of 100 give "bytes 95-99/100".
struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;
  std::string contentRange(int64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
           std::to_string(size);
  }
};

// kNone means the value was acceptable, not that it gave ranges: the list may still be empty, and
// then the whole file is sent.
enum class RangeError { kNone, kInvalid, kNoOverlap };

// The whole text must be one number. from_chars accepts a minus sign, so the sign is checked apart
// ("bytes=--5" gets here as "-5"); a value too large for int64_t is refused through ec.
std::optional<int64_t> parseCount(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

// parseRanges reads a "bytes=" Range value for a file of size bytes.
// Ranges that start past the end are skipped; when only such ranges were
// given the answer is kNoOverlap. A suffix of length 0 asks for nothing
// and counts as such a range. More than kMaxByteRanges ranges give none
// (the whole file is sent), and the rest of the value is not read.
RangeError parseRanges(std::string_view value, int64_t size, std::vector<ByteRange>& out) {
  constexpr std::string_view kBytes = "bytes=";
  if (!value.starts_with(kBytes)) return RangeError::kInvalid;
  value.remove_prefix(kBytes.size());
  bool noOverlap = false;
  while (true) {
    std::size_t comma = value.find(',');
    std::string_view ra = base::TrimSpace(value.substr(0, comma));
    // Empty list elements are passed over, so "bytes=,0-1" gives one range and "bytes=" gives none
    // without being an error.
    if (!ra.empty()) {
      std::size_t dash = ra.find('-');
      if (dash == std::string_view::npos) return RangeError::kInvalid;
      std::string_view first = base::TrimSpace(ra.substr(0, dash));
      std::string_view last = base::TrimSpace(ra.substr(dash + 1));
      ByteRange r;
      if (first.empty()) {
        std::optional<int64_t> n = parseCount(last);
        if (!n) return RangeError::kInvalid;
        if (*n == 0 || size == 0) {
          noOverlap = true;
        } else {
          // A suffix counts from the end: of 100 bytes, "-5" starts at 95, and "-500" is cut to
          // 100 and starts at 0.
          int64_t k = std::min(*n, size);
          r.start = size - k;
          r.length = k;
          out.push_back(r);
        }
      } else {
        std::optional<int64_t> a = parseCount(first);
        if (!a) return RangeError::kInvalid;
        // For an empty file this holds for every start, so such a range never overlaps. The last
        // position is not read in this case.
        if (*a >= size) {
          noOverlap = true;
        } else {
          r.start = *a;
          if (last.empty()) {
            r.length = size - r.start;
          } else {
            std::optional<int64_t> b = parseCount(last);
            if (!b || *a > *b) return RangeError::kInvalid;
            // The end is inclusive and cut to the last byte: "90-500" of 100 bytes gives min(500,
            // 99) - 90 + 1 = 10.
            r.length = std::min(*b, size - 1) - r.start + 1;
          }
          out.push_back(r);
        }
      }
    }
    // Only kept ranges count here; those skipped for starting past the end do not.
    if (out.size() > kMaxByteRanges) {
      out.clear();  // too many to answer part by part: the whole file
      return RangeError::kNone;
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  if (noOverlap && out.empty()) return RangeError::kNoOverlap;
  return RangeError::kNone;
}

// Joins random IDs until the boundary has at least 30 characters, so that it is very unlikely to
// occur in the file's bytes. The loop relies on RandomID giving a non-empty text.
std::string newBoundary() {
  std::string b = base::RandomID();
  while (b.size() < 30) b += base::RandomID();
  return b;
}

}  // namespace

// Gives the first match in any letter case; a missing header and an empty one look the same to the
// caller.
std::string FileRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualFold(k, name)) return v;
  }
  return "";
}

// Compares the text before "=" in each "&" part exactly, without percent-decoding: "x=1&avatar"
// names avatar, "avatars" and "x=avatar" do not.
bool FileRequest::HasQueryParam(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    std::size_t amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    if (part.substr(0, part.find('=')) == name) return true;
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return false;
}

// Dropping the old entries first keeps one value per name, whatever the letter case; the new one
// goes to the end of the list.
void BufferedFileResponse::SetHeader(std::string_view name, std::string_view value) {
  DelHeader(name);
  headers.emplace_back(std::string(name), std::string(value));
}

void BufferedFileResponse::DelHeader(std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return base::EqualFold(h.first, name); });
}

// The first status stays, so the implicit 200 of Write cannot replace a 206 or 416 sent before.
void BufferedFileResponse::WriteHeader(int code) {
  if (status == 0) status = code;
}

bool BufferedFileResponse::Write(std::string_view data) {
  WriteHeader(200);
  body.append(data);
  return true;
}

std::string BufferedFileResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualFold(k, name)) return v;
  }
  return "";
}

// The comparison uses the essence, without parameters, so "IMAGE/JPEG; q=1" is served as
// "image/jpeg". A value that does not parse becomes a download.
std::pair<std::string, bool> SafeContentType(std::string_view ct) {
  auto mt = base::ParseMediaType(ct);
  if (!mt.ok()) return {"application/octet-stream", false};
  std::string essence = mt->Essence();
  for (std::string_view t : kInlineTypes) {
    if (essence != t) continue;
    // The reply's own charset is dropped here: text sent as ISO-8859-1 is still labelled utf-8.
    if (essence == "text/plain") return {"text/plain; charset=utf-8", true};
    return {essence, true};
  }
  return {"application/octet-stream", false};
}

void SetFileHeaders(FileResponseWriter& w, std::string_view ctype, bool inlineOK) {
  w.SetHeader("Content-Type", ctype);
  w.SetHeader("Cache-Control", "private, max-age=86400");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.SetHeader("Content-Security-Policy", kFileCSP);
  if (!inlineOK) w.SetHeader("Content-Disposition", "attachment");
}

void WriteFileError(FileResponseWriter& w, int status, std::string_view msg) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  // The newline is part of the announced length: "invalid range" has 13 characters and gives 14.
  std::string body = std::string(msg) + "\n";
  w.SetHeader("Content-Length", std::to_string(body.size()));
  w.WriteHeader(status);
  w.Write(body);
}

void WriteCached(FileResponseWriter& w, const FileRequest& r, const CachedFile& f) {
  SetFileHeaders(w, f.ctype, f.inlineOK);
  const int64_t size = static_cast<int64_t>(f.data.size());
  const bool head = r.method == "HEAD";
  w.SetHeader("Accept-Ranges", "bytes");

  std::vector<ByteRange> ranges;
  std::string rangeValue = r.Header("Range");
  // Without an entity tag or a modification time no If-Range validator can
  // match, so a Range that comes with one is ignored (RFC 9110 13.1.5).
  if (!rangeValue.empty() && r.Header("If-Range").empty()) {
    RangeError e = parseRanges(rangeValue, size, ranges);
    if (e == RangeError::kNoOverlap) w.SetHeader("Content-Range", "bytes */" + std::to_string(size));
    if (e != RangeError::kNone) {
      // The file's own headers stay out of an error answer.
      w.DelHeader("Content-Disposition");
      w.DelHeader("Cache-Control");
      WriteFileError(w, 416, e == RangeError::kNoOverlap ? "invalid range: failed to overlap"
                                                          : "invalid range");
      return;
    }
    // Overlapping ranges could multiply the answer: "0-99,0-99" of 100 bytes asks for 200 and gets
    // the file once. A sum equal to the size still goes out in parts.
    int64_t sum = 0;
    for (const ByteRange& br : ranges) sum += br.length;
    if (sum > size) ranges.clear();  // more asked than the file holds: send it whole
  }

  if (ranges.empty()) {
    w.SetHeader("Content-Length", std::to_string(size));
    w.WriteHeader(200);
    if (!head && size > 0) w.Write(f.data);
    return;
  }
  if (ranges.size() == 1) {
    const ByteRange& br = ranges.front();
    w.SetHeader("Content-Range", br.contentRange(size));
    w.SetHeader("Content-Length", std::to_string(br.length));
    w.WriteHeader(206);
    if (!head) {
      w.Write(std::string_view(f.data).substr(static_cast<std::size_t>(br.start),
                                              static_cast<std::size_t>(br.length)));
    }
    return;
  }
  // Several ranges: multipart/byteranges, each part with its own
  // Content-Range and the file's type.
  const std::string boundary = newBoundary();
  // The part heads are built before anything is sent because Content-Length has to cover them, the
  // data and the tail. From the second part on, a head begins with the line break that ends the
  // data before it.
  std::vector<std::string> heads;
  int64_t total = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    std::string h = (i == 0 ? "--" : "\r\n--") + boundary + "\r\nContent-Range: " +
                    ranges[i].contentRange(size) + "\r\nContent-Type: " + f.ctype + "\r\n\r\n";
    total += static_cast<int64_t>(h.size()) + ranges[i].length;
    heads.push_back(std::move(h));
  }
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  total += static_cast<int64_t>(tail.size());
  // Replaces the file's own type, which now stands in each part head.
  w.SetHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
  w.SetHeader("Content-Length", std::to_string(total));
  w.WriteHeader(206);
  if (head) return;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    // A false result means the requester is gone, so the remaining parts are not sent.
    if (!w.Write(heads[i])) return;
    if (!w.Write(std::string_view(f.data).substr(static_cast<std::size_t>(ranges[i].start),
                                                 static_cast<std::size_t>(ranges[i].length)))) {
      return;
    }
  }
  w.Write(tail);
}

}  // namespace voxharbor::core

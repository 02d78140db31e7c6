// A "/srvfile/" request of the page answered from a cached file: the first
// byte picks GET or HEAD, whether an If-Range comes along and whether the
// file may be shown in place; the next two the file's size; the rest is the
// Range header's value. The answer is 200, 206 or 416 and always carries
// nosniff; its Content-Length is what the body holds; the whole file, one
// range or a multipart body of at most kMaxByteRanges parts, each part the
// bytes its Content-Range names within the file.
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/files/file_serve.h"
#include "fuzz/fuzz_target.h"

namespace core = voxharbor::core;

namespace {

struct Span {
  std::int64_t first = 0, last = 0, size = 0;
};

bool number(std::string_view s, std::int64_t& v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

// "bytes a-b/size"
bool contentRange(std::string_view v, Span& out) {
  if (!v.starts_with("bytes ")) return false;
  v.remove_prefix(6);
  std::size_t dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
  return number(v.substr(0, dash), out.first) && number(v.substr(dash + 1, slash - dash - 1), out.last) &&
         number(v.substr(slash + 1), out.size);
}

void checkPart(std::string_view range, std::string_view body, const std::string& data) {
  Span s;
  FUZZ_CHECK(contentRange(range, s));
  FUZZ_CHECK(s.size == static_cast<std::int64_t>(data.size()));
  FUZZ_CHECK(s.first >= 0 && s.first <= s.last && s.last < s.size);
  FUZZ_CHECK(body == std::string_view(data).substr(static_cast<std::size_t>(s.first),
                                                   static_cast<std::size_t>(s.last - s.first + 1)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t mode = data[0];
  core::CachedFile f;
  f.data.resize(std::size_t{data[1]} << 8 | data[2]);
  for (std::size_t i = 0; i < f.data.size(); ++i) f.data[i] = static_cast<char>(i % 251);
  f.inlineOK = mode & 4;
  f.ctype = f.inlineOK ? "image/png" : "application/octet-stream";
  core::FileRequest r;
  r.method = (mode & 1) ? "HEAD" : "GET";
  r.path = "/srvfile/abc";
  const std::string range(reinterpret_cast<const char*>(data) + 3, size - 3);
  r.headers.emplace_back("Range", range);
  if (mode & 2) r.headers.emplace_back("If-Range", "\"x\"");
  const bool head = mode & 1;

  core::BufferedFileResponse w;
  core::WriteCached(w, r, f);
  FUZZ_CHECK(w.status == 200 || w.status == 206 || w.status == 416);
  FUZZ_CHECK(w.Header("X-Content-Type-Options") == "nosniff");
  if (!head || w.status == 416) FUZZ_CHECK(w.Header("Content-Length") == std::to_string(w.body.size()));
  if (head && w.status != 416) FUZZ_CHECK(w.body.empty());
  if ((mode & 2) || range.empty()) FUZZ_CHECK(w.status == 200);
  if (w.status == 416) {
    const std::string cr = w.Header("Content-Range");
    FUZZ_CHECK(cr.empty() || cr == "bytes */" + std::to_string(f.data.size()));
    FUZZ_CHECK(w.Header("Content-Disposition").empty());
    return 0;
  }
  FUZZ_CHECK(w.Header("Content-Security-Policy") == core::kFileCSP);
  FUZZ_CHECK(f.inlineOK == w.Header("Content-Disposition").empty());
  if (w.status == 200) {
    FUZZ_CHECK(w.Header("Content-Length") == std::to_string(f.data.size()));
    if (!head) FUZZ_CHECK(w.body == f.data);
    return 0;
  }
  FUZZ_DECODED();
  const std::string ctype = w.Header("Content-Type");
  if (!ctype.starts_with("multipart/byteranges; boundary=")) {
    FUZZ_CHECK(ctype == f.ctype);
    if (!head) checkPart(w.Header("Content-Range"), w.body, f.data);
    return 0;
  }
  if (head) return 0;
  // The parts of a multipart answer, each with its own Content-Range.
  const std::string boundary = ctype.substr(ctype.find('=') + 1);
  FUZZ_CHECK(!boundary.empty() && f.data.find(boundary) == std::string::npos);
  std::string_view body = w.body;
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  FUZZ_CHECK(body.ends_with(tail));
  body.remove_suffix(tail.size());
  std::size_t parts = 0;
  std::int64_t sum = 0;
  const std::string open = "--" + boundary + "\r\n", next = "\r\n--" + boundary + "\r\n";
  FUZZ_CHECK(body.starts_with(open));
  body.remove_prefix(open.size());
  while (true) {
    const std::size_t end = body.find(next);
    std::string_view part = body.substr(0, end);
    const std::size_t headEnd = part.find("\r\n\r\n");
    FUZZ_CHECK(headEnd != std::string_view::npos);
    std::string_view heads = part.substr(0, headEnd);
    FUZZ_CHECK(heads.starts_with("Content-Range: "));
    std::string_view cr = heads.substr(15, heads.find("\r\n") - 15);
    FUZZ_CHECK(heads.substr(heads.find("\r\n") + 2) == "Content-Type: " + f.ctype);
    std::string_view content = part.substr(headEnd + 4);
    checkPart(cr, content, f.data);
    sum += static_cast<std::int64_t>(content.size());
    ++parts;
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + next.size());
  }
  FUZZ_CHECK(parts >= 2 && parts <= core::kMaxByteRanges);
  FUZZ_CHECK(sum <= static_cast<std::int64_t>(f.data.size()));
  return 0;
}

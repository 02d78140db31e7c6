// ReplyHead: the status and header fields of a file endpoint reply, read
// line by line as libcurl hands them over (the status line and fields of
// every head, interim 1xx ones included; each line with its CRLF).
//
//   core::ReplyHead head;
//   head.AddLine("HTTP/1.1 200 OK\r\n");
//   head.AddLine("Content-Length: 12\r\n");
//   head.AddLine("\r\n");        // head.done: the final head is in
//   head.ContentLength();        // 12
//
// Plain value, one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voxharbor::core {

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

struct ReplyHead {
  int status = 0;       // three digits of the last status line, 0 without one
  HTTPHeaders headers;  // the fields of the last head, names and values trimmed
  bool done = false;    // a head with a final (2xx to 5xx) status ended

  // AddLine takes one line: a status line starts a new head, an empty
  // line ends it, a line with a colon is a field; others are ignored.
  void AddLine(std::string_view line);
  void Reset() { *this = ReplyHead{}; }
  // Header: the first value of a field (name without regard to case),
  // "" when absent.
  std::string Header(std::string_view name) const;
  // ContentLength: the announced body length, -1 when absent or not a
  // plain decimal number of at most 18 digits.
  int64_t ContentLength() const;
};

}  // namespace voxharbor::core

/*
 * Builds a reply's head one line at a time: a status line discards the fields of the head before
 * it, and later fields are kept in order of arrival.
 */
#include "client/core/files/file_reply_head.h"

#include "base/text.h"

namespace voxharbor::core {

void ReplyHead::AddLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers.clear();
    status = 0;
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      // Reads at most three digits: "2000" gives 200, and "20" gives 20.
      for (std::size_t i = sp + 1; i < line.size() && i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        status = status * 10 + (line[i] - '0');
      }
    }
    return;
  }
  if (line.empty()) {
    // An interim head such as 100 ends without setting done, so reading goes on to the next head.
    if (status >= 200) done = true;
    return;
  }
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    headers.emplace_back(std::string(base::TrimSpace(line.substr(0, colon))),
                         std::string(base::TrimSpace(line.substr(colon + 1))));
  }
}

std::string ReplyHead::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualFold(k, name)) return v;
  }
  return "";
}

int64_t ReplyHead::ContentLength() const {
  std::string v = Header("Content-Length");
  // 18 digits stay below the int64_t maximum of about 9.2e18, so the sum cannot overflow.
  if (v.empty() || v.size() > 18) return -1;
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace voxharbor::core

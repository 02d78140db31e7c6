// The file endpoint's replies as our code reads them. The input is a
// reply: its heads (status line and fields, one per line, up to the
// empty line that ends a final head) goes line by line through ReplyHead as libcurl hands the
// lines over, the rest is the body. Then everything read from a reply:
// the error check (status, content encoding, a JSON error body), the
// announced length, the file name of Content-Disposition, the type to
// serve for Content-Type, the sniffed type of the body, and the body as
// the upload's and the file token's JSON reply (a reply that decodes
// re-encodes and decodes to the same text).
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/text.h"
#include "client/core/files/file_http.h"
#include "client/core/files/file_name.h"
#include "client/core/files/file_reply_head.h"
#include "client/core/files/file_response.h"
#include "client/core/files/file_serve.h"
#include "fuzz/fuzz_target.h"
#include "proto/messages.h"

namespace core = voxharbor::core;
namespace base = voxharbor::base;
namespace json = voxharbor::base::json;
namespace proto = voxharbor::proto;

namespace {

// Reply: a parsed head and a body held in memory.
class Reply final : public core::HTTPResponse {
 public:
  Reply(const core::ReplyHead& head, std::string_view body) : head_(head), body_(body) {}
  int Status() const override { return head_.status; }
  std::string Header(std::string_view name) const override { return head_.Header(name); }
  int64_t ContentLength() const override { return head_.ContentLength(); }
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    FUZZ_CHECK(!closed_);
    std::size_t k = std::min(n, body_.size() - off_);
    std::memcpy(buf, body_.data() + off_, k);
    off_ += k;
    return k;
  }
  void Close() override { closed_ = true; }

 private:
  const core::ReplyHead& head_;
  std::string_view body_;
  std::size_t off_ = 0;
  bool closed_ = false;
};

template <class T>
void roundTrip(std::string_view body) {
  T v;
  if (json::Unmarshal(body, v)) return;
  auto once = json::Marshal(v);
  FUZZ_CHECK(once.ok());
  T again;
  FUZZ_CHECK(!json::Unmarshal(*once, again));
  FUZZ_CHECK(json::Marshal(again).value_or("") == *once);
}

void checkName(const std::string& name) {
  if (name.empty()) return;
  FUZZ_CHECK(name.size() <= core::kMaxFilenameBytes);
  FUZZ_CHECK(base::ValidUTF8(name));
  FUZZ_CHECK(name != "." && name != "..");
  for (unsigned char c : name) FUZZ_CHECK(c >= 0x20 && c != 0x7F && c != '/' && c != '\\' && c != '"');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  core::ReplyHead head;
  std::size_t at = 0;
  while (at < in.size()) {
    std::size_t nl = in.find('\n', at);
    std::size_t end = nl == std::string_view::npos ? in.size() : nl + 1;
    std::string_view line = in.substr(at, end - at);
    at = end;
    head.AddLine(line);
    if (head.done) break;  // an interim (1xx) head is followed by the next
  }
  const std::string_view body = in.substr(at);
  if (head.done) FUZZ_DECODED();
  FUZZ_CHECK(head.status >= 0 && head.status <= 999);
  FUZZ_CHECK(!head.done || head.status >= 200);
  const int64_t length = head.ContentLength();
  FUZZ_CHECK(length >= -1);

  {
    Reply res(head, body);
    base::Error err = core::FileResponseError(res);
    const bool fine = head.status >= 200 && head.status < 300;
    if (head.status == 404) FUZZ_CHECK(base::Is(err, core::kErrFileNotFound));
    if (!fine) FUZZ_CHECK(err);
  }
  {
    Reply res(head, body);
    auto got = core::ReadAtMost(res, core::kMaxReplyBody);
    FUZZ_CHECK(got.ok() && got->size() == std::min(body.size(), core::kMaxReplyBody));
  }
  FUZZ_CHECK(core::HTTPError(head.status, body));

  checkName(core::DispositionName(head.Header("Content-Disposition")));
  auto [ctype, inlineOK] = core::SafeContentType(head.Header("Content-Type"));
  FUZZ_CHECK(!ctype.empty());
  if (!inlineOK) FUZZ_CHECK(ctype == "application/octet-stream");
  FUZZ_CHECK(!core::SniffContentType(head.Header("X-Filename"), body).empty());

  roundTrip<proto::Attachment>(body);
  roundTrip<proto::FileToken>(body);
  roundTrip<proto::Error>(body);
  return 0;
}

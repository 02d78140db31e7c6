/*
 * Checks the answers for cached files, the inline type list, the file headers and query lookup.
 * The range tests build a request by hand, run WriteCached into a buffered writer and compare
 * status, headers and body. A small patterned file makes the wanted bytes easy to derive from
 * their offsets.
 */
#include "client/core/files/file_serve.h"

#include <gtest/gtest.h>

namespace voxharbor::core {
namespace {

// Byte i holds the digit i % 10, so a slice shows where it was cut: offsets 10 to 12 read "012".
CachedFile sample() {
  CachedFile f;
  f.key = "srv/abc";
  for (int i = 0; i < 100; ++i) f.data.push_back(static_cast<char>('0' + i % 10));
  f.ctype = "image/png";
  f.inlineOK = true;
  return f;
}

// An empty range or ifRange leaves that header out altogether, so these tests cannot send an empty
// header value.
BufferedFileResponse serve(const std::string& range, const std::string& ifRange = "",
                           const std::string& method = "GET") {
  FileRequest r;
  r.method = method;
  r.path = "/srvfile/abc";
  if (!range.empty()) r.headers.emplace_back("Range", range);
  if (!ifRange.empty()) r.headers.emplace_back("If-Range", ifRange);
  BufferedFileResponse w;
  WriteCached(w, r, sample());
  return w;
}

TEST(WriteCached, Ranges) {
  const std::string data = sample().data;
  struct Row {
    const char* name;
    std::string range;
    std::string ifRange;
    int status;
    std::string contentRange;
    std::string body;
  };
  // The rows assume 100 bytes, offsets 0 to 99. They separate two kinds of 416: a well-formed
  // range outside the file names the size in Content-Range, a malformed value does not.
  const Row rows[] = {
      {"no range", "", "", 200, "", data},
      {"first bytes", "bytes=0-9", "", 206, "bytes 0-9/100", data.substr(0, 10)},
      {"open end", "bytes=95-", "", 206, "bytes 95-99/100", data.substr(95)},
      {"last byte", "bytes=99-99", "", 206, "bytes 99-99/100", data.substr(99)},
      {"end past the file", "bytes=90-500", "", 206, "bytes 90-99/100", data.substr(90)},
      {"suffix", "bytes=-5", "", 206, "bytes 95-99/100", data.substr(95)},
      {"suffix longer than file", "bytes=-500", "", 206, "bytes 0-99/100", data},
      {"blanks around", "bytes= 1-2 ", "", 206, "bytes 1-2/100", data.substr(1, 2)},
      {"start past the end", "bytes=100-", "", 416, "bytes */100", "invalid range: failed to overlap\n"},
      {"zero suffix", "bytes=-0", "", 416, "bytes */100", "invalid range: failed to overlap\n"},
      {"other unit", "items=0-1", "", 416, "", "invalid range\n"},
      {"reversed", "bytes=5-1", "", 416, "", "invalid range\n"},
      {"no dash", "bytes=5", "", 416, "", "invalid range\n"},
      {"garbage number", "bytes=a-1", "", 416, "", "invalid range\n"},
      {"skipped part and a valid one", "bytes=200-300,0-0", "", 206, "bytes 0-0/100", data.substr(0, 1)},
      {"more than the file asked", "bytes=0-99,0-99", "", 200, "", data},
      // No entity tag and no modification time: no If-Range can match.
      {"if-range etag", "bytes=0-9", "\"abc\"", 200, "", data},
      {"if-range date", "bytes=0-9", "Wed, 21 Oct 2015 07:28:00 GMT", 200, "", data},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    BufferedFileResponse w = serve(r.range, r.ifRange);
    EXPECT_EQ(w.status, r.status);
    EXPECT_EQ(w.Header("Content-Range"), r.contentRange);
    EXPECT_EQ(w.body, r.body);
    // Holds for error rows too, where the body is the message with its newline.
    EXPECT_EQ(w.Header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_EQ(w.Header("X-Content-Type-Options"), "nosniff");
    // An error answer drops the file's type and cache lifetime, so these headers are compared only
    // when the file itself is sent.
    if (r.status != 416) {
      EXPECT_EQ(w.Header("Accept-Ranges"), "bytes");
      EXPECT_EQ(w.Header("Content-Type"), "image/png");
      EXPECT_EQ(w.Header("Cache-Control"), "private, max-age=86400");
      EXPECT_EQ(w.Header("Content-Security-Policy"), kFileCSP);
    } else {
      EXPECT_EQ(w.Header("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

// The blank after the comma must be accepted, and the two parts must come in the order asked for.
TEST(WriteCached, MultipleRangesComeAsMultipart) {
  BufferedFileResponse w = serve("bytes=0-1, 10-12");
  ASSERT_EQ(w.status, 206);
  std::string ct = w.Header("Content-Type");
  ASSERT_TRUE(ct.starts_with("multipart/byteranges; boundary=")) << ct;
  // The boundary is random, so it is read from the header and the wanted body is built around it.
  std::string b = ct.substr(ct.find('=') + 1);
  EXPECT_GE(b.size(), 30u);
  std::string want = "--" + b + "\r\nContent-Range: bytes 0-1/100\r\nContent-Type: image/png\r\n\r\n01" +
                     "\r\n--" + b + "\r\nContent-Range: bytes 10-12/100\r\nContent-Type: image/png\r\n\r\n012" +
                     "\r\n--" + b + "--\r\n";
  EXPECT_EQ(w.body, want);
  EXPECT_EQ(w.Header("Content-Length"), std::to_string(want.size()));
  // The ranges stand in the part heads; the outer headers must not name one.
  EXPECT_EQ(w.Header("Content-Range"), "");
}

TEST(WriteCached, TooManyRangesGetTheWholeFile) {
  // The file needs more bytes than the largest count of ranges tried. With the 100 bytes of
  // sample(), range 100-100 would start past the end, be skipped and not count toward the limit.
  CachedFile f = sample();
  f.data = std::string(1000, 'x');
  // One-byte ranges: their sum stays far within the file, only their number counts.
  auto ranges = [](std::size_t n) {
    std::string v = "bytes=";
    // For n = 3 this gives "bytes=0-0,1-1,2-2".
    for (std::size_t i = 0; i < n; ++i) v += (i ? "," : "") + std::to_string(i) + "-" + std::to_string(i);
    return v;
  };
  struct Row {
    const char* name;
    std::string range;
    int status;
  } rows[] = {
      {"as many as allowed", ranges(kMaxByteRanges), 206},
      {"one more", ranges(kMaxByteRanges + 1), 200},
      {"many more", ranges(900), 200},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FileRequest req;
    req.method = "GET";
    req.path = "/srvfile/abc";
    req.headers.emplace_back("Range", r.range);
    BufferedFileResponse w;
    WriteCached(w, req, f);
    EXPECT_EQ(w.status, r.status);
    // A 200 must carry the whole file, not the ranges read before the limit was passed.
    if (r.status == 200) {
      EXPECT_EQ(w.body, f.data);
    } else {
      EXPECT_TRUE(w.Header("Content-Type").starts_with("multipart/byteranges"));
    }
  }
}

// HEAD must announce the length that GET would send, 100 for the file and 5 for bytes 0 to 4, with
// an empty body.
TEST(WriteCached, HeadGetsHeadersOnly) {
  BufferedFileResponse whole = serve("", "", "HEAD");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.Header("Content-Length"), "100");
  EXPECT_EQ(whole.body, "");
  BufferedFileResponse part = serve("bytes=0-4", "", "HEAD");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.Header("Content-Length"), "5");
  EXPECT_EQ(part.body, "");
}

TEST(SafeContentType, Table) {
  struct Row {
    std::string in;
    std::string type;
    bool inlineOK;
  };
  // Covers upper case, parameters that are dropped, the forced utf-8 charset, and types that could
  // carry script, which must come out as downloads.
  const Row rows[] = {
      {"image/png", "image/png", true},
      {"IMAGE/JPEG; q=1", "image/jpeg", true},
      {"TEXT/PLAIN; charset=ISO-8859-1", "text/plain; charset=utf-8", true},
      {"application/pdf", "application/pdf", true},
      {"audio/flac", "audio/flac", true},
      {"image/svg+xml", "application/octet-stream", false},
      {"text/html; charset=utf-8", "application/octet-stream", false},
      {"application/javascript", "application/octet-stream", false},
      {"", "application/octet-stream", false},
      {"not a type", "application/octet-stream", false},
  };
  for (const Row& r : rows) {
    auto [type, inl] = SafeContentType(r.in);
    EXPECT_EQ(type, r.type) << r.in;
    EXPECT_EQ(inl, r.inlineOK) << r.in;
  }
}

// A policy set beforehand stands for the page's own. It must be replaced and not joined by a
// second header, so the entries are counted as well as read.
TEST(SetFileHeaders, DownloadsGetAttachmentAndEveryHeaderIsReplaced) {
  BufferedFileResponse w;
  w.SetHeader("Content-Security-Policy", "default-src 'self'");
  SetFileHeaders(w, "application/octet-stream", false);
  EXPECT_EQ(w.Header("Content-Security-Policy"), kFileCSP);
  EXPECT_EQ(w.Header("Content-Disposition"), "attachment");
  int csp = 0;
  for (const auto& h : w.headers) csp += h.first == "Content-Security-Policy";
  EXPECT_EQ(csp, 1);
  // A fresh writer is needed, since SetFileHeaders does not remove a Content-Disposition set
  // earlier.
  BufferedFileResponse shown;
  SetFileHeaders(shown, "image/png", true);
  EXPECT_EQ(shown.Header("Content-Disposition"), "");
}

TEST(FileRequest, QueryParameters) {
  FileRequest r;
  for (const char* q : {"avatar", "avatar=0", "x=1&avatar", "avatar=&x"}) {
    r.query = q;
    EXPECT_TRUE(r.HasQueryParam("avatar")) << q;
  }
  // The name must match in full and stand on the left of "=".
  for (const char* q : {"", "avatars", "x=avatar", "a=1"}) {
    r.query = q;
    EXPECT_FALSE(r.HasQueryParam("avatar")) << q;
  }
}

}  // namespace
}  // namespace voxharbor::core

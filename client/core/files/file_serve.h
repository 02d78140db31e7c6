// Serving files to the web view: the request and answer types that the
// shell's "/srvfile/" handler fills from WebKit (and tests fill by hand),
// the answer headers that keep a hostile file from running in the page,
// and the answer of a cached file with full HTTP range support.
//
//   core::FileRequest r{"GET", "/srvfile/abc", "avatar", {{"Range", "bytes=0-99"}}, ctx};
//   core::BufferedFileResponse w;
//   client.ServeFile(w, r);          // w.status, w.headers, w.body
//
// Answers of ServeFile:
//   405 "method not allowed" (+ "Allow: GET, HEAD")   any method but GET and HEAD
//   404 "404 page not found"                          invalid id, no link, the server's 404
//   413 "file too large to show"                      too big for the kind of request
//   502 "file unavailable"                            any other failure (logged at debug)
//   200 / 206 / 416                                   the file, with ranges when cached
// Pure functions; a writer is used by one thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "client/core/files/file_cache.h"
#include "client/core/files/file_http.h"

namespace voxharbor::core {

inline constexpr std::string_view kFilePathPrefix = "/srvfile/";
// kFileCSP: the security policy of every file answer (it replaces the
// page's own policy): nothing runs, pictures and media of our origin only.
inline constexpr std::string_view kFileCSP =
    "default-src 'none'; img-src 'self' data:; media-src 'self'; style-src 'unsafe-inline'; "
    "sandbox";

// FileRequest: one request of the web view.
struct FileRequest {
  std::string method;   // "GET", "HEAD", ...
  std::string path;     // "/srvfile/<id>"
  std::string query;    // after "?", without it
  HTTPHeaders headers;  // "Range", "If-Range"
  base::ContextPtr ctx; // ends when the web view gives up; null: never
  std::string Header(std::string_view name) const;
  // HasQueryParam: the query names the parameter (with or without value).
  bool HasQueryParam(std::string_view name) const;
};

// FileResponseWriter: where an answer goes. Headers set before the first
// Write or WriteHeader go out with the status.
class FileResponseWriter {
 public:
  virtual ~FileResponseWriter() = default;
  // SetHeader replaces every earlier value of the header.
  virtual void SetHeader(std::string_view name, std::string_view value) = 0;
  virtual void DelHeader(std::string_view name) = 0;
  // WriteHeader sends the status and headers; later calls do nothing.
  virtual void WriteHeader(int status) = 0;
  // Write sends body bytes (status 200 first when none was sent); false
  // when the requester is gone.
  virtual bool Write(std::string_view data) = 0;
};

// BufferedFileResponse keeps the whole answer in memory.
class BufferedFileResponse final : public FileResponseWriter {
 public:
  void SetHeader(std::string_view name, std::string_view value) override;
  void DelHeader(std::string_view name) override;
  void WriteHeader(int code) override;
  bool Write(std::string_view data) override;
  std::string Header(std::string_view name) const;

  int status = 0;  // 0: nothing sent
  HTTPHeaders headers;
  std::string body;
};

// SafeContentType: the type to serve for a reply's Content-Type and
// whether the web view may show it in place: one of the 17 inline types
// (plain text as "text/plain; charset=utf-8"), else
// ("application/octet-stream", false).
std::pair<std::string, bool> SafeContentType(std::string_view ct);

// SetFileHeaders sets Content-Type, Cache-Control, X-Content-Type-Options,
// Content-Security-Policy and, for a file not shown inline,
// "Content-Disposition: attachment".
void SetFileHeaders(FileResponseWriter& w, std::string_view ctype, bool inlineOK);

// WriteFileError answers with status and a plain-text body "msg\n".
void WriteFileError(FileResponseWriter& w, int status, std::string_view msg);

// WriteCached answers with a cached file: its headers, then the bytes
// with RFC 9110 ranges (single and multipart, 206 and 416, If-Range; no
// validators, so any If-Range gives the whole file; at most kMaxByteRanges
// ranges); HEAD gets the
// headers only.
void WriteCached(FileResponseWriter& w, const FileRequest& r, const CachedFile& f);

// kMaxByteRanges: the most ranges one request is answered with; a Range of
// more (each part costs its own headers) gets the whole file.
inline constexpr std::size_t kMaxByteRanges = 100;

}  // namespace voxharbor::core

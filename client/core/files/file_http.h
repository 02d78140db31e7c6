// FileHTTP: the HTTPS client of one server link for the server's file
// endpoint (same host and port as the signaling connection).
//
//   auto http = core::FileHTTP::New({address, host, link->certFP, roots});
//   core::HTTPRequest req{"GET", "https://" + address + "/api/files/" + id,
//                         {{"Authorization", "Bearer " + token}}};
//   auto res = http->Do(ctx, req);             // returns once the headers are in
//   if (res.ok()) {
//     (*res)->Status();                        // 200
//     (*res)->Header("Content-Type");
//     auto n = (*res)->Read(buf, sizeof buf);  // 0 at the end of the body
//   }
//   http->CloseIdle();                         // the link's teardown
//
// Every TLS connection is checked inside the handshake, before any request
// goes out: its certificate must be valid for the host by the trust roots,
// or be exactly the certificate the link's signaling connection presented
// (the pin); anything else fails with "server certificate not pinned" (or
// the pin check's own error). TLS 1.2 or later, HTTP/2 offered, no proxy
// (the environment's neither), no redirects, no compression asked for or
// decoded. TCP and TLS set-up within one limit of 10 s (libcurl has none
// for the handshake alone), TCP keep-alive every 30 s, response headers
// within 30 s of the request's body having been sent, at most 4 idle
// connections kept for 90 s.
//
// Thread-safe: many requests may run at once from any threads. A request
// and its response run on the caller's thread (libcurl is driven there);
// a response is read by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "client/core/files/file_reply_head.h"
#include "client/signal/cert.h"

namespace voxharbor::core {

// kErrNotPinned: the file endpoint's certificate is neither valid for the
// host nor the pinned one.
extern const base::Error kErrNotPinned;  // "server certificate not pinned"

// Timing and pool constants of the file endpoint client.
inline constexpr base::Duration kFileConnectTimeout = std::chrono::seconds(5);
inline constexpr base::Duration kFileTLSTimeout = std::chrono::seconds(5);
inline constexpr base::Duration kFileKeepAlive = std::chrono::seconds(30);
inline constexpr base::Duration kFileHeaderTimeout = std::chrono::seconds(30);
inline constexpr base::Duration kFileIdleTime = std::chrono::seconds(90);
inline constexpr std::size_t kFileIdleConns = 4;

// HTTPRequest: one request. body is sent as it is (POST); it must stay
// valid until the response is closed.
struct HTTPRequest {
  std::string method;  // "GET", "HEAD", "POST"
  std::string url;
  HTTPHeaders headers;
  std::string_view body;
};

// HTTPResponse: the status and headers of a reply and its body, read in
// pieces. Closing (or destroying) it gives its connection back for reuse
// when the body was read to the end, and drops it otherwise.
class HTTPResponse {
 public:
  virtual ~HTTPResponse() = default;
  virtual int Status() const = 0;
  // Header: the first value of a header (name without regard to case),
  // "" when absent.
  virtual std::string Header(std::string_view name) const = 0;
  // ContentLength: the announced length, -1 when unknown.
  virtual int64_t ContentLength() const = 0;
  // Read reads up to n bytes of the body into buf; 0 at its end. Fails
  // with the transport's error or the request context's error.
  virtual base::Result<std::size_t> Read(char* buf, std::size_t n) = 0;
  virtual void Close() = 0;
};
using ResponsePtr = std::unique_ptr<HTTPResponse>;

// ReadAtMost reads up to max bytes of a body.
base::Result<std::string> ReadAtMost(HTTPResponse& res, std::size_t max);

struct FileHTTPConfig {
  std::string address;  // canonical host:port
  std::string host;
  std::string pin;      // fingerprint the signaling connection saw
  signal::Roots roots;  // null: the system's roots
  base::Duration headerTimeout = kFileHeaderTimeout;  // shorter in tests only
};

class FileHTTP : public std::enable_shared_from_this<FileHTTP> {
 public:
  static std::shared_ptr<FileHTTP> New(FileHTTPConfig cfg);
  ~FileHTTP();
  FileHTTP(const FileHTTP&) = delete;
  FileHTTP& operator=(const FileHTTP&) = delete;

  // Do sends req on ctx and returns once the reply's headers have arrived
  // (a 3xx reply is the result, never followed). The context covers the
  // whole exchange, the body's reads included.
  base::Result<ResponsePtr> Do(const base::ContextPtr& ctx, const HTTPRequest& req);

  // CloseIdle closes the connections kept for reuse; requests in flight
  // go on, and later requests open new connections.
  void CloseIdle();

  const FileHTTPConfig& Config() const { return cfg_; }

  struct Handle;  // one libcurl transfer with its own connection cache

 private:
  explicit FileHTTP(FileHTTPConfig cfg);
  std::unique_ptr<Handle> take();
  void giveBack(std::unique_ptr<Handle> h);
  friend class CurlResponse;

  const FileHTTPConfig cfg_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Handle>> idle_;  // guarded by mu_
};
using FileHTTPPtr = std::shared_ptr<FileHTTP>;

}  // namespace voxharbor::core

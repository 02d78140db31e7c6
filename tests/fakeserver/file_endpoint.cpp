/*
 * Answers upload and download requests on a connection whose TLS handshake and first request
 * header are already done. Serve loops over the requests of one connection: readBody finishes the
 * request, answer records it and replies, and the next header is read only if the connection can
 * be reused. Files, tokens, behavior and the request log are shared with test threads under mu_,
 * and the coroutines copy what they need before they suspend. FileBehavior bends single steps,
 * such as delays, forced statuses, wrong lengths or slow bodies.
 */
#include "tests/fakeserver/file_endpoint.h"

#include <algorithm>
#include <string_view>

#include "tests/fakeserver/file_endpoint_http.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/json.h"
#include "base/text.h"

namespace voxharbor::fakeserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::redirect_error;
using asio::use_awaitable;
using boost::system::error_code;

namespace {

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Request Entity Too Large";
    case 500: return "Internal Server Error";
    // Clients go by the number, so any phrase will do for the rest.
    default: return "Status";
  }
}

std::string head(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  return out + "\r\n";
}

// Takes bytes by reference, so the string must live until the co_await is over; a temporary in the
// awaiting expression does. False means that the client can no longer be reached.
asio::awaitable<bool> send(FileConnection::Stream& s, const std::string& bytes) {
  error_code ec;
  co_await asio::async_write(s, asio::buffer(bytes), redirect_error(use_awaitable, ec));
  co_return !ec;
}

// Suspends only this coroutine, so other connections on the io thread carry on meanwhile.
asio::awaitable<void> sleepFor(FileConnection::Stream& s, std::chrono::milliseconds d) {
  asio::steady_timer t(s.get_executor(), d);
  error_code ec;
  co_await t.async_wait(redirect_error(use_awaitable, ec));
}

}  // namespace

void FileEndpoint::Put(const std::string& id, StoredFile f) {
  std::lock_guard lk(mu_);
  // Replaces the pointer, not the contents: an answer already sending the old file keeps it alive
  // and unchanged.
  files_[id] = std::make_shared<const StoredFile>(std::move(f));
}

void FileEndpoint::SetBehavior(FileBehavior b) {
  std::lock_guard lk(mu_);
  behavior_ = std::move(b);
}

void FileEndpoint::AllowToken(const std::string& token) {
  std::lock_guard lk(mu_);
  tokens_.insert(token);
}

std::vector<FileRequestRecord> FileEndpoint::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

std::optional<StoredFile> FileEndpoint::Stored(const std::string& id) const {
  std::lock_guard lk(mu_);
  auto it = files_.find(id);
  if (it == files_.end()) return std::nullopt;
  return *it->second;
}

// Counts from the start of the endpoint, and a request counts once it is recorded, which may be
// well before its answer goes out.
bool FileEndpoint::WaitRequests(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return requests_.size() >= n; });
}

std::size_t FileEndpoint::Held() const {
  std::lock_guard lk(mu_);
  return held_;
}

bool FileEndpoint::WaitHeld(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return held_ >= n; });
}

void FileEndpoint::Release() {
  std::lock_guard lk(mu_);
  // Works as a latch: an answer that reaches the hold later finds released_ set and goes straight
  // on.
  released_ = true;
  held_ = 0;
  cv_.notify_all();
}

// The caller has read the first header, so each round starts with the body and ends by reading the
// next header.
asio::awaitable<void> FileEndpoint::Serve(FileConnection& c) {
  for (;;) {
    if (!co_await readBody(c)) co_return;
    bool again = co_await answer(c);
    if (!again || !c.request.keep_alive()) co_return;
    // A parser handles one message, so each request gets a new one. The buffer is kept, as it may
    // already hold the start of the next request.
    c.parser = NewFileRequestParser();
    error_code ec;
    co_await http::async_read_header(c.stream, c.buffer, *c.parser, redirect_error(use_awaitable, ec));
    if (ec) co_return;
  }
}

// Leaves the finished request in c.request; false means the read failed and the connection is
// over. The hold applies only if there is a body still to come, since a request without one is
// done after its header.
asio::awaitable<bool> FileEndpoint::readBody(FileConnection& c) {
  std::chrono::milliseconds hold;
  {
    std::lock_guard lk(mu_);
    hold = behavior_.holdBody;
  }
  // What the client sends meanwhile waits in the socket buffers; once
  // they are full, its sending blocks.
  if (hold.count() > 0 && !c.parser->is_done()) co_await sleepFor(c.stream, hold);
  error_code ec;
  co_await http::async_read(c.stream, c.buffer, *c.parser, redirect_error(use_awaitable, ec));
  if (ec) co_return false;
  c.request = c.parser->release();
  co_return true;
}

// Returns whether the connection may carry another request. What depends on shared state is
// settled in one locked block, before the first byte goes out.
asio::awaitable<bool> FileEndpoint::answer(FileConnection& c) {
  auto& s = c.stream;
  const auto& req = c.request;
  FileRequestRecord rec;
  rec.method = std::string(req.method_string());
  rec.target = std::string(req.target());
  for (const auto& f : req) {
    // Names are stored in lower case because HTTP field names ignore case and the lookups below
    // use lower case. If a field is repeated, the last value stays.
    rec.headers[base::ToLowerASCII(std::string(f.name_string()))] = std::string(f.value());
  }
  rec.body = req.body();
  FileBehavior b;
  bool authorized = false;
  std::shared_ptr<const StoredFile> file;
  std::string newID;
  {
    std::lock_guard lk(mu_);
    requests_.push_back(rec);
    cv_.notify_all();
    b = behavior_;
    if (behavior_.unauthorized > 0) {
      // Counts down in the shared behavior, not in the copy b, so it spans requests and
      // connections: with 2, the next two requests get 401 whatever their token, and the third has
      // its token checked.
      --behavior_.unauthorized;
    } else {
      std::string auth = rec.Header("authorization");
      // "Bearer " is 7 characters long, so substr(7) leaves the bare token.
      authorized = auth.starts_with("Bearer ") && tokens_.count(auth.substr(7)) > 0;
    }
    const std::string prefix = "/api/files/";
    if (rec.target.starts_with(prefix)) {
      auto it = files_.find(rec.target.substr(prefix.size()));
      if (it != files_.end()) file = it->second;
    }
    // A refused upload, or one with a forced status, stores nothing and uses up no id.
    if (authorized && rec.method == "POST" && rec.target == "/api/files" && !b.status) {
      newID = "f" + std::to_string(nextID_++);
      files_[newID] = std::make_shared<const StoredFile>(StoredFile{rec.body, rec.Header("content-type"), ""});
    }
  }
  if (b.delay.count() > 0) co_await sleepFor(s, b.delay);
  const bool isHead = rec.method == "HEAD";
  auto plain = [&](int status, const std::string& body,
                   std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("Content-Type", "application/json");
    // A HEAD answer gives the length of the body it leaves out, as a GET would.
    extra.emplace_back("Content-Length", std::to_string(body.size()));
    return head(status, extra) + (isHead ? "" : body);
  };
  // Comes before the forced status, so only requests with a known token get to see that status.
  if (!authorized) co_return co_await send(s, plain(401, b.unauthorizedBody));
  if (b.status) {
    std::vector<std::pair<std::string, std::string>> extra;
    if (!b.location.empty()) extra.emplace_back("Location", b.location);
    co_return co_await send(s, plain(*b.status, b.statusBody, extra));
  }
  if (rec.method == "POST") {
    if (rec.target != "/api/files") co_return co_await send(s, plain(404, R"({"code":"not_found"})"));
    std::string reply = b.uploadReply.value_or(
        std::string(R"({"id":")") + newID + R"(","name":)" +
        base::json::Dump(base::json::Json(rec.Header("x-filename"))) + R"(,"size":)" +
        std::to_string(rec.body.size()) + R"(,"mime":)" +
        base::json::Dump(base::json::Json(rec.Header("content-type"))) + "}");
    co_return co_await send(s, plain(200, reply));
  }
  if (rec.method != "GET" && rec.method != "HEAD") {
    co_return co_await send(s, plain(405, R"({"code":"bad_request"})"));
  }
  if (!file) co_return co_await send(s, plain(404, R"({"code":"not_found","msg":"no such file"})"));

  std::vector<std::pair<std::string, std::string>> headers;
  if (!file->type.empty()) headers.emplace_back("Content-Type", file->type);
  if (!file->disposition.empty()) headers.emplace_back("Content-Disposition", file->disposition);
  if (!b.contentEncoding.empty()) headers.emplace_back("Content-Encoding", b.contentEncoding);
  const int64_t size = static_cast<int64_t>(file->data.size());
  // With 100 bytes of data and missingBytes 10 this announces 110; the body ends after 100 and the
  // connection is closed, so the client sees a transfer cut short.
  if (!b.noLength) headers.emplace_back("Content-Length", std::to_string(size + b.missingBytes));
  // The server closes after these answers. Said in a header, because curl
  // may otherwise pick the connection for the next request before the close
  // arrives and read the surplus as the start of the next answer.
  if (b.noLength || b.extraBytes > 0) headers.emplace_back("Connection", "close");
  if (!co_await send(s, head(200, headers))) co_return false;
  if (isHead) co_return true;
  if (b.hold) {
    bool wait = false;
    {
      std::lock_guard lk(mu_);
      // Checked under the same lock as the count, so a Release cannot fall between them and leave
      // held_ counting an answer that no longer waits.
      wait = !released_;
      if (wait) ++held_;
      cv_.notify_all();
    }
    // A look every few milliseconds is plenty for a test's server.
    while (wait) {
      // Polls instead of waiting on cv_, which would block the io thread and all its connections.
      // The lock is taken after the sleep, so it is never held while suspended.
      co_await sleepFor(s, std::chrono::milliseconds(2));
      std::lock_guard lk(mu_);
      wait = !released_;
    }
  }
  if (b.stallAfterHeaders) {
    // Silence until the client gives up and closes.
    char c;
    error_code ec;
    co_await s.async_read_some(asio::buffer(&c, 1), redirect_error(use_awaitable, ec));
    co_return false;
  }
  if (b.trickle.count() > 0) {
    // For 10 bytes of data and trickleAfter 4, four go out at once and six follow one by one, each
    // with a pause after it. A trickleAfter beyond the data sends it all at once.
    const std::size_t first = std::min(file->data.size(), static_cast<std::size_t>(b.trickleAfter));
    if (first > 0 && !co_await send(s, file->data.substr(0, first))) co_return false;
    for (char c : std::string_view(file->data).substr(first)) {
      if (!co_await send(s, std::string(1, c))) co_return false;
      co_await sleepFor(s, b.trickle);
    }
  } else {
    if (b.extraBytes > 0) {
      // The surplus goes out in the same write as the body.
      std::string body = file->data + std::string(static_cast<std::size_t>(b.extraBytes), 'x');
      if (!co_await send(s, body)) co_return false;
    } else if (!co_await send(s, file->data)) {
      co_return false;
    }
  }
  if (b.missingBytes > 0 || b.noLength) {
    error_code ec;
    // Ends TLS properly before the TCP close; without a length, the end of the connection is what
    // marks the end of the body.
    co_await s.async_shutdown(redirect_error(use_awaitable, ec));
    beast::get_lowest_layer(s).socket().close(ec);
    co_return false;
  }
  co_return b.extraBytes == 0;
}

}  // namespace voxharbor::fakeserver

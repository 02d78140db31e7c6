/*
 * Answers file requests from the page by running a serve function in a task and streaming its
 * output to WebKit through a socket pair. The start method copies the request's data and starts
 * the task; there a SocketResponse gathers headers until the first write, posts them with the read
 * end to the main thread, and sends the body into the other end. A cancel function ties the two
 * sides together: when the page stops reading, the request's context is cancelled.
 */
#include "client/shell/file_scheme.h"

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/text.h"
#include "client/shell/ui_thread.h"

namespace voxharbor::shell {

namespace {

// SocketResponse sends the status and headers to WebKit on the main
// thread with the read end of a socket pair as the body, then writes the
// body into the other end from the request's task.
class SocketResponse final : public core::FileResponseWriter {
 public:
  // Takes over a reference the caller already holds and adds none; the destructor releases it.
  SocketResponse(WebKitURISchemeRequest* request, base::CancelFunc cancel)
      : request_(request), cancel_(std::move(cancel)) {
    // Error answers keep the page's own policy; file answers replace it.
    SetHeader("Content-Security-Policy", kContentSecurityPolicy);
  }
  ~SocketResponse() override {
    // Has an effect only if nothing was sent yet, so a request that was never written to is still
    // answered. Closing the write end then marks the end of the body.
    WriteHeader(500);
    if (fd_ >= 0) close(fd_);
    g_object_unref(request_);
  }

  void SetHeader(std::string_view name, std::string_view value) override {
    // Removing first keeps one entry per name in any letter case, so a later value replaces an
    // earlier one.
    DelHeader(name);
    headers_.emplace_back(std::string(name), std::string(value));
  }
  void DelHeader(std::string_view name) override {
    std::erase_if(headers_, [&](const auto& h) { return base::EqualFold(h.first, name); });
  }

  void WriteHeader(int status) override {
    // Only the first call counts. The headers are copied below, so changes made after it no longer
    // reach the page.
    if (sent_) return;
    sent_ = true;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      // Without sockets the posted task finishes the request with an error, and Write returns
      // false because fd_ stays -1.
      fds[0] = fds[1] = -1;
    }
    fd_ = fds[1];
    int readFD = fds[0];
    gint64 length = -1;
    std::string type = "application/octet-stream";
    for (const auto& [k, v] : headers_) {
      if (base::EqualFold(k, "Content-Length")) {
        int64_t n = 0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        // The whole value must be a number: "120" gives 120, while "12x" leaves -1, which means an
        // unknown length to WebKit.
        if (ec == std::errc() && p == v.data() + v.size()) length = n;
      }
      if (base::EqualFold(k, "Content-Type")) type = v;
    }
    // The posted task may run after this object is gone, so it gets its own reference and releases
    // it on both of its paths.
    WebKitURISchemeRequest* request = static_cast<WebKitURISchemeRequest*>(g_object_ref(request_));
    auto headers = headers_;
    PostToUI([request, readFD, status, length, type, headers] {
      if (readFD < 0) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "file unavailable");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        g_object_unref(request);
        return;
      }
      // TRUE hands readFD to the stream, which closes it.
      GInputStream* stream = g_unix_input_stream_new(readFD, TRUE);
      WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, length);
      webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
      webkit_uri_scheme_response_set_content_type(resp, type.c_str());
      SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      for (const auto& [k, v] : headers) soup_message_headers_replace(h, k.c_str(), v.c_str());
      webkit_uri_scheme_response_set_http_headers(resp, h);  // takes h
      webkit_uri_scheme_request_finish_with_response(request, resp);
      g_object_unref(resp);
      g_object_unref(stream);
      g_object_unref(request);
    });
  }

  bool Write(std::string_view data) override {
    WriteHeader(200);
    while (!data.empty() && fd_ >= 0) {
      // May take only part of the data, hence the loop, and blocks while the socket is full, which
      // slows the task to the page's pace. MSG_NOSIGNAL turns a closed read end into an error
      // instead of a SIGPIPE that would end the process.
      ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fd_);
        fd_ = -1;
        cancel_();  // the page went away: stop fetching for it
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return fd_ >= 0;
  }

 private:
  WebKitURISchemeRequest* request_;  // our reference
  base::CancelFunc cancel_;
  core::HTTPHeaders headers_;
  bool sent_ = false;
  int fd_ = -1;
};

}  // namespace

FileScheme::~FileScheme() {
  // Tasks use this object through their captured pointer, so they must have ended before its
  // members go.
  tasks_.Close();
  tasks_.Wait();
}

AssetServer::FileHandler FileScheme::Handler() {
  // The handler holds a bare pointer, so this object must outlive it.
  return [this](WebKitURISchemeRequest* request) { return start(request); };
}

bool FileScheme::start(WebKitURISchemeRequest* request) {
  auto r = std::make_shared<core::FileRequest>();
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r->method = method ? method : "GET";
  r->path = webkit_uri_scheme_request_get_path(request);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (std::size_t q = uri.find('?'); q != std::string_view::npos) {
    std::string_view query = uri.substr(q + 1);
    // The fragment is cut off: "?a=1#b" gives "a=1". Without a "#" the search returns npos and the
    // rest is kept.
    r->query = std::string(query.substr(0, query.find('#')));
  }
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    for (const char* name : {"Range", "If-Range"}) {
      if (const char* v = soup_message_headers_get_one(h, name)) r->headers.emplace_back(name, v);
    }
  }
  auto [ctx, cancel] = base::WithCancel(base::Background());
  r->ctx = ctx;
  // This reference is for the task, whose SocketResponse releases it; if the task does not start,
  // it is released below.
  g_object_ref(request);
  bool started = tasks_.Go([this, r, request, cancel = cancel] {
    SocketResponse w(request, cancel);
    serve_(w, *r);
    cancel();
  });
  if (!started) {
    g_object_unref(request);
    cancel();
    return false;
  }
  return true;
}

}  // namespace voxharbor::shell

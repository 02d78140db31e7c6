/*
 * Runs one Asio loop that accepts loopback connections, checks each HTTP request and upgrades the
 * admitted ones to WebSockets. A connection goes from AcceptLoop through Admit to Serve, which
 * moves it from requests to conns and starts its reader and writer. The reader turns page messages
 * into relay calls; the writer sleeps until the relay's wake function posts to the loop, then
 * empties the page's queue. Listen must come before Start, and Close waits until the loop has run
 * out of work.
 */
#include "client/video/ipc_server.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <map>
#include <optional>
#include <set>

#include "client/video/limits.h"

namespace voxharbor::video {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using asio::redirect_error;
using asio::use_awaitable;

namespace {

// ConstantTimeEqual: compares without stopping at the first difference, so
// the time taken says nothing about how much of a guessed token was right.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // The loop below indexes both views by the size of a, so unequal lengths must leave here.
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  // OR never clears a bit, so one differing byte keeps diff non-zero whatever follows.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// HostOf: the host part of a "host:port" header value ("[h]:port" too);
// none when the value has no port of 1 to 65535 digits.
std::optional<std::string_view> HostOf(std::string_view hostport) {
  std::string_view host, port;
  if (!hostport.empty() && hostport.front() == '[') {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos || close + 1 >= hostport.size() ||
        hostport[close + 1] != ':') {
      return std::nullopt;
    }
    // For "[::1]:80" the bracket closes at index 4, which gives the host "::1" and the port "80".
    host = hostport.substr(1, close - 1);
    port = hostport.substr(close + 2);
  } else {
    size_t colon = hostport.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = hostport.substr(0, colon);
    port = hostport.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // unbracketed IPv6
  }
  // Five digits keep value at 99999 or less, so the sum below cannot overflow before the range
  // check.
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return host;
}

// Tells the accept errors worth another try, such as exhausted descriptors or a connection aborted
// before it was accepted, from those that end AcceptLoop.
bool Temporary(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted;
}

}  // namespace

int CheckPage(std::string_view target, std::string_view token, std::string_view host,
              const std::string* origin, const std::vector<std::string>& origins) {
  // The query is cut off before the comparison: "/v/abc?x=1" is checked as "/v/abc". Without a '?'
  // the whole target is kept.
  std::string_view path = target.substr(0, target.find('?'));
  constexpr std::string_view kPrefix = "/v/";
  if (!path.starts_with(kPrefix) || !ConstantTimeEqual(path.substr(kPrefix.size()), token)) {
    return 404;
  }
  auto h = HostOf(host);
  if (!h || *h != "127.0.0.1") return 403;
  if (!origin) return 403;
  bool listed = false;
  // Entries are compared as whole strings, so scheme and port must match as well; an empty list
  // admits no page.
  for (const auto& o : origins) listed |= (o == *origin);
  return listed ? 0 : 403;
}

// PageConn: one page's WebSocket and its two coroutines.
struct PageConn : std::enable_shared_from_this<PageConn> {
  PageConn(asio::io_context& ioc, beast::tcp_stream stream)
      : ws(std::move(stream)), wakeTimer(ioc), writeTimer(ioc) {}

  websocket::stream<beast::tcp_stream> ws;
  asio::steady_timer wakeTimer;   // the writer sleeps on it until woken
  asio::steady_timer writeTimer;  // the limit of the write in progress
  std::shared_ptr<RelayPage> page;
  std::atomic<bool> wakePosted{false};  // a wake-up is on its way (any thread)
  // Io thread only:
  bool woken = false;
  bool ended = false;
  int running = 0;  // coroutines still running

  // Abort ends the connection at once: both coroutines see their
  // operations fail and finish.
  void Abort() {
    if (ended) return;
    ended = true;
    error_code ec;
    // Closing the socket fails a pending read or write. A writer asleep on wakeTimer would not
    // notice, hence the cancel that follows.
    beast::get_lowest_layer(ws).socket().close(ec);
    wakeTimer.cancel();
    writeTimer.cancel();
  }
};

struct PageServer::Impl : std::enable_shared_from_this<PageServer::Impl> {
  Impl(Options o, Relay& r) : opts(std::move(o)), relay(r), acceptor(ioc), retry(ioc) {}

  Options opts;
  Relay& relay;
  asio::io_context ioc{1};
  tcp::acceptor acceptor;
  asio::steady_timer retry;  // pause after a temporary accept failure
  // Io thread only:
  bool closing = false;
  // Before the upgrade, by order of arrival (the key counts arrivals).
  std::map<uint64_t, beast::tcp_stream*> requests;
  uint64_t arrivals = 0;
  std::set<std::shared_ptr<PageConn>> conns;       // upgraded

  void Wake(const std::shared_ptr<PageConn>& c) {
    // Callable from any thread. A burst of pushes costs one post, because the pending handler has
    // yet to wake the writer and the writer will then find all their messages.
    if (c->wakePosted.exchange(true)) return;  // one is pending already
    asio::post(ioc, [c] {
      // Cleared before the writer drains the queue, so a message pushed from here on posts a new
      // wake-up and none is left behind.
      c->wakePosted = false;
      c->woken = true;
      c->wakeTimer.cancel();
    });
  }

  void CloseAll() {
    closing = true;
    error_code ec;
    acceptor.close(ec);
    retry.cancel();
    for (const auto& [key, s] : requests) s->socket().close(ec);
    // Abort leaves conns alone; the coroutines erase their entries later, when the loop resumes
    // them, so this iteration is not disturbed.
    for (const auto& c : conns) c->Abort();
  }

  asio::awaitable<void> AcceptLoop() {
    auto self = shared_from_this();
    for (;;) {
      error_code ec;
      tcp::socket sock = co_await acceptor.async_accept(redirect_error(use_awaitable, ec));
      // Tested before ec, because closing the acceptor also completes the accept with an error,
      // and that is no reason for a warning.
      if (closing) co_return;
      if (ec) {
        if (Temporary(ec)) {
          // Without the pause the loop would spin for as long as descriptors or memory are short.
          // CloseAll cancels the timer to cut it short.
          retry.expires_after(std::chrono::milliseconds(100));
          co_await retry.async_wait(redirect_error(use_awaitable, ec));
          if (closing) co_return;
          continue;
        }
        opts.log.Warn("video ipc server stopped", {{"err", ec.message()}});
        co_return;
      }
      // Held on the heap because requests keeps its plain address, which must stay the same when
      // ownership moves into Serve.
      auto stream = std::make_unique<beast::tcp_stream>(std::move(sock));
      const uint64_t key = Admit(*stream);
      asio::co_spawn(ioc, Serve(std::move(stream), key), asio::detached);
    }
  }

  // Admit lists a request that has not been upgraded yet; when
  // kHubMaxRequests are listed already, the oldest is closed. Anyone who
  // knows the port can connect without the token, so the requests that
  // have not proven it must not hold the client's descriptors; a page sends
  // its request at once and is never the oldest for long.
  uint64_t Admit(beast::tcp_stream& s) {
    while (requests.size() >= kHubMaxRequests) {
      auto oldest = requests.begin();
      error_code ec;
      // The closed socket makes the request's pending operation fail, so its Serve returns;
      // erasing the key there a second time finds nothing.
      oldest->second->socket().close(ec);
      requests.erase(oldest);
    }
    const uint64_t key = ++arrivals;
    requests.emplace(key, &s);
    return key;
  }

  asio::awaitable<void> Refuse(beast::tcp_stream& stream, unsigned version, http::status status,
                               std::string_view text) {
    http::response<http::string_body> res{status, version};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set("X-Content-Type-Options", "nosniff");
    res.body() = std::string(text) + "\n";
    res.keep_alive(false);
    res.prepare_payload();
    error_code ec;
    // Serve has switched the header deadline off, so the reply needs its own, or a peer that does
    // not read could hold this coroutine.
    stream.expires_after(kHubWriteTimeout);
    co_await http::async_write(stream, res, redirect_error(use_awaitable, ec));
    // Ends the sending side first, so the peer sees the end of the reply before the socket is
    // closed.
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.close();
  }

  asio::awaitable<void> Serve(std::unique_ptr<beast::tcp_stream> stream, uint64_t key) {
    auto self = shared_from_this();
    // Unlists the request on every early return, since requests points at a stream that dies with
    // this coroutine. Key 0 means already unlisted; real keys start at 1.
    struct Forget {
      Impl* impl;
      uint64_t key;
      ~Forget() {
        if (key) impl->requests.erase(key);
      }
    } forget{this, key};
    // CloseAll may have run between the accept and the first step of this coroutine.
    if (closing) co_return;

    beast::flat_buffer buf;
    http::request_parser<http::empty_body> parser;
    error_code ec;
    stream->expires_after(kHubHeaderTimeout);
    co_await http::async_read_header(*stream, buf, parser, redirect_error(use_awaitable, ec));
    if (ec) {
      opts.log.Debug("video ipc: http request", {{"err", ec.message()}});
      co_return;
    }
    // The WebSocket stream brings its own timeouts, and a deadline left on the stream below it
    // would cut off an admitted page.
    stream->expires_never();
    const auto& req = parser.get();
    auto o = req.find(http::field::origin);
    std::string origin = o != req.end() ? std::string(o->value()) : std::string();
    auto sv = [](beast::string_view v) { return std::string_view(v.data(), v.size()); };
    // An absent Origin is passed as null, so that it stays distinct from a header with an empty
    // value.
    int status = CheckPage(sv(req.target()), opts.token, sv(req[http::field::host]),
                           o != req.end() ? &origin : nullptr, opts.origins);
    if (status == 404) {
      co_await Refuse(*stream, req.version(), http::status::not_found, "404 page not found");
      co_return;
    }
    if (status == 403) {
      co_await Refuse(*stream, req.version(), http::status::forbidden, "forbidden");
      co_return;
    }
    // The place is held during the handshake, which suspends, so other requests cannot fill it
    // meanwhile. From here each path must end in AddPage or Unreserve.
    if (!relay.Reserve(opts.maxConns)) {
      co_await Refuse(*stream, req.version(), http::status::service_unavailable, "busy");
      co_return;
    }

    // Must precede the move below: the entry points at the stream about to be moved from, and an
    // upgraded page must no longer count as the oldest request.
    requests.erase(key);
    forget.key = 0;
    auto conn = std::make_shared<PageConn>(ioc, std::move(*stream));
    // Listed before the handshake, so that CloseAll can abort it while it is suspended there.
    conns.insert(conn);
    // The handshake has a limit, but there is no idle timeout and no keep-alive ping, so a quiet
    // page stays connected.
    conn->ws.set_option(websocket::stream_base::timeout{
        kHubHeaderTimeout, websocket::stream_base::none(), false});
    conn->ws.read_message_max(kHubMaxPageMessage);
    conn->ws.auto_fragment(false);
    conn->ws.binary(true);
    // CloseAll may have run before this connection was in conns, and then nothing else would abort
    // it.
    if (closing) ec = asio::error::operation_aborted;
    if (!ec) co_await conn->ws.async_accept(req, redirect_error(use_awaitable, ec));
    if (ec || closing) {
      // Beast has answered a request that was no upgrade.
      relay.Unreserve();
      conn->Abort();
      conns.erase(conn);
      co_return;
    }
    std::weak_ptr<PageConn> weak = conn;
    std::weak_ptr<Impl> weakSrv = self;
    // Weak pointers, because the connection owns the page and the page owns this function: a
    // strong one would keep the connection alive for ever. A wake-up after its end does nothing.
    conn->page = std::make_shared<RelayPage>(opts.queue, opts.queueBytes, [weak, weakSrv] {
      auto c = weak.lock();
      auto s = weakSrv.lock();
      if (c && s) s->Wake(c);
    });
    // On failure AddPage has already given the place back, so Unreserve must not be called here.
    if (!relay.AddPage(conn->page)) {
      conn->Abort();
      conns.erase(conn);
      co_return;
    }
    // Set before either coroutine starts, because Finish counts down from it.
    conn->running = 2;
    asio::co_spawn(ioc, ReadLoop(conn), asio::detached);
    co_await WriteLoop(conn);
  }

  // Finish: the second coroutine of a connection to end removes it.
  void Finish(const std::shared_ptr<PageConn>& c) {
    // The first coroutine to end aborts the connection, which makes the other one fail and arrive
    // here too. The page is removed only then, when neither uses its queue any more.
    c->Abort();
    if (--c->running > 0) return;
    relay.RemovePage(c->page);
    conns.erase(c);
  }

  asio::awaitable<void> WriteLoop(std::shared_ptr<PageConn> c) {
    auto self = shared_from_this();
    error_code ec;
    while (!c->ended) {
      while (!c->woken && !c->ended) {
        // The timer never expires by itself; Wake or Abort cancels it. The loop looks at the
        // flags, not at the timer's result, so a wake-up that came during a write is not lost.
        c->wakeTimer.expires_at(asio::steady_timer::time_point::max());
        co_await c->wakeTimer.async_wait(redirect_error(use_awaitable, ec));
      }
      // Reset before the drain: a wake-up that arrives while a write is suspended sets it again
      // and causes another round.
      c->woken = false;
      while (!c->ended) {
        std::optional<OutMsg> m = c->page->queue.Take();
        if (!m) break;
        c->writeTimer.expires_after(kHubWriteTimeout);
        // The weak pointer keeps a pending timeout from prolonging the life of the connection.
        c->writeTimer.async_wait([weak = std::weak_ptr<PageConn>(c)](const error_code& e) {
          if (e) return;  // cancelled: the write finished in time
          if (auto conn = weak.lock()) conn->Abort();
        });
        // The message stays in m until the write has completed, as the buffer only refers to its
        // bytes.
        co_await c->ws.async_write(asio::buffer(*m->data), redirect_error(use_awaitable, ec));
        c->writeTimer.cancel();
        if (ec) {
          opts.log.Debug("video ipc: write", {{"err", ec.message()}});
          // Sets ended, which stops both loops and leads to Finish.
          c->Abort();
        }
      }
    }
    Finish(c);
  }

  asio::awaitable<void> ReadLoop(std::shared_ptr<PageConn> c) {
    auto self = shared_from_this();
    beast::flat_buffer buf;
    error_code ec;
    for (;;) {
      // async_read appends to the buffer, so the previous message has to go first.
      buf.clear();
      co_await c->ws.async_read(buf, redirect_error(use_awaitable, ec));
      if (ec || c->ended) break;
      if (!c->ws.got_text()) {
        opts.log.Debug("video ipc: bad message from webview", {{"err", "binary message"}});
        // A message that cannot be used is skipped and the connection stays open; only a failed
        // read or an abort ends the loop.
        continue;
      }
      base::Result<ClientMsg> m = ParseClientMsg(beast::buffers_to_string(buf.data()));
      if (!m.ok()) {
        opts.log.Debug("video ipc: bad message from webview", {{"err", m.error()}});
        continue;
      }
      if (m->type == "sub") {
        std::span<const uint32_t> ids(m->ids);
        // Ids beyond kHubMaxSubscribe are cut off, while the first ones still take effect.
        relay.Subscribe(*c->page, ids.first(std::min(ids.size(), kHubMaxSubscribe)));
      } else if (m->type == "keyreq") {
        relay.KeyRequest(*c->page, m->id);
      }
    }
    Finish(c);
  }
};

PageServer::PageServer(Options opts, Relay& relay)
    : impl_(std::make_shared<Impl>(std::move(opts), relay)) {}

PageServer::~PageServer() { Close(); }

base::Result<uint16_t> PageServer::Listen() {
  error_code ec;
  tcp::endpoint ep(asio::ip::address_v4::loopback(), 0);
  auto& a = impl_->acceptor;
  // Each step runs only if the one before succeeded, so ec keeps the first error for the message.
  a.open(ep.protocol(), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    // A separate code, so that closing does not overwrite the error to report. The close lets a
    // later Listen open the acceptor again.
    error_code ignored;
    a.close(ignored);
    return base::NewError("listen tcp 127.0.0.1:0: " + ec.message());
  }
  // Port 0 was requested, so the real number is known only after the bind.
  return a.local_endpoint().port();
}

bool PageServer::Start() {
  auto impl = impl_;
  // Spawned before the loop runs, because run returns at once when it has no work.
  asio::co_spawn(impl->ioc, impl->AcceptLoop(), asio::detached);
  started_ = tasks_.Go([impl] { impl->ioc.run(); });
  if (!started_) {
    // No task: let the accept loop see the closed acceptor and end here,
    // so that its frame (which holds the server) does not outlive it.
    impl->closing = true;
    error_code ec;
    impl->acceptor.close(ec);
    impl->ioc.run();
  }
  return started_;
}

void PageServer::Close() {
  auto impl = impl_;
  if (started_) {
    // CloseAll touches state that belongs to the loop's thread, so it is posted there. Once the
    // coroutines have finished, run returns and the wait ends.
    asio::post(impl->ioc, [impl] { impl->CloseAll(); });
    tasks_.Wait();
    started_ = false;
  } else {
    // Also reached when the destructor follows an explicit Close; closing the acceptor again
    // changes nothing.
    error_code ec;
    impl->acceptor.close(ec);
  }
}

}  // namespace voxharbor::video

/*
 * Runs a TLS and WebSocket server inside the test process, on one io_context driven by one thread.
 * acceptLoop starts a coroutine per TCP connection; serve takes it through handshake, request and
 * upgrade, leaving early where the current Behavior says so, and ends in SessionImpl::run, which
 * reads frames into an inbox. Test threads take frames and sessions out under a mutex and
 * condition variable, while their sends and closes are posted to the io thread, which alone
 * touches the streams. The constructor must have the listener open and the accept coroutine
 * spawned before the thread starts, and stop closes what is open before it joins.
 */
#include "tests/fakeserver/fakeserver.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "base/codec.h"
#include "base/random.h"
#include "tests/fakeserver/file_endpoint_http.h"

namespace voxharbor::fakeserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using asio::redirect_error;
using asio::use_awaitable;
using WS = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

namespace {

// Quotes and escapes s as a JSON string, so that it can be spliced into the messages built by hand
// below.
std::string jsonString(const std::string& s) { return base::json::Dump(base::json::Json(s)); }

// Lives on two sides: the overrides are called from test threads, while setRequest, run, closeNow
// and sendNow belong to the io thread. It is held by shared_ptr because posted work and write
// handlers keep it alive through shared_from_this until they have run.
class SessionImpl final : public Session, public std::enable_shared_from_this<SessionImpl> {
 public:
  SessionImpl(asio::io_context& ioc, std::unique_ptr<WS> ws, std::string nonce, std::string fp)
      : ioc_(ioc), ws_(std::move(ws)), nonce_(std::move(nonce)), fp_(std::move(fp)) {}

  // These getters take no lock: nonce_ and fp_ are const, and setRequest fills the other members
  // before serve hands the session to a test.
  std::string Nonce() const override { return nonce_; }
  std::string CertFP() const override { return fp_; }
  std::string UserAgent() const override { return ua_; }
  bool HadUserAgent() const override { return hadUA_; }
  std::string Path() const override { return path_; }

  std::optional<Frame> Next(std::chrono::milliseconds timeout) override {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, timeout, [&] { return !inbox_.empty() || ended_; });
    // Tests the inbox rather than the result of the wait, so frames that arrived before the link
    // ended are still handed out one by one afterwards.
    if (inbox_.empty()) return std::nullopt;
    Frame f = std::move(inbox_.front());
    inbox_.pop_front();
    return f;
  }

  bool SendText(std::string text) override { return queue(std::move(text), true); }
  bool SendBinary(std::string data) override { return queue(std::move(data), false); }

  void StopReading() override {
    std::lock_guard lk(mu_);
    stopReading_ = true;
  }

  void Close(uint16_t code) override {
    auto self = shared_from_this();
    // Posted because the stream may only be used on the io thread. The empty handler holds self,
    // which keeps the stream alive until the closing handshake is over.
    asio::post(ioc_, [self, code] {
      self->ws_->async_close(websocket::close_reason(code), [self](const error_code&) {});
    });
  }

  void Abort() override {
    auto self = shared_from_this();
    asio::post(ioc_, [self] { self->closeNow(); });
  }

  bool WaitClosed(std::chrono::milliseconds timeout) override {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return ended_; });
  }

  int CloseCode() const override {
    std::lock_guard lk(mu_);
    return closeCode_;
  }
  int PingsReceived() const override {
    std::lock_guard lk(mu_);
    return pings_;
  }

  // ---- server side, on the io thread ----

  void setRequest(const http::request<http::string_body>& req) {
    // Must run before the session is published, since the getters read these members unlocked.
    // hadUA_ is kept apart from ua_ to tell a missing header from one with an empty value.
    auto it = req.find(http::field::user_agent);
    hadUA_ = it != req.end();
    if (hadUA_) ua_ = std::string(it->value());
    path_ = std::string(req.target());
  }

  // Reads until the client closes, a read fails or StopReading parks the loop, then records the
  // close code and closes the socket. The local self keeps the session alive for as long as the
  // coroutine is suspended.
  asio::awaitable<void> run() {
    auto self = shared_from_this();
    // The stream holds the callback: a raw pointer, or the session would
    // own itself.
    SessionImpl* raw = this;
    // Beast calls this from within a read, so pings are counted only while the loop below is
    // reading.
    ws_->control_callback([raw](websocket::frame_type kind, beast::string_view) {
      std::lock_guard lk(raw->mu_);
      if (kind == websocket::frame_type::ping) ++raw->pings_;
    });
    // 64 << 20 is 67108864 bytes, or 64 MiB. A longer message makes the read fail, which ends the
    // session.
    ws_->read_message_max(64 << 20);
    beast::flat_buffer buf;
    for (;;) {
      {
        std::unique_lock lk(mu_);
        // The flag is looked at between messages only, so a read already under way when
        // StopReading is called still delivers its message.
        if (stopReading_) {
          // The lock must be gone before the co_await: held across the suspension, it would block
          // test threads and also closeNow, which needs it to end the session.
          lk.unlock();
          // Parked: wake when the session ends.
          asio::steady_timer park(ioc_, std::chrono::hours(1));
          // Points at a local timer, so it is valid only during the wait below and is cleared
          // right after it. closeNow cancels through it, which is how a parked session wakes
          // before the hour is up.
          parked_ = &park;
          error_code ec;
          co_await park.async_wait(redirect_error(use_awaitable, ec));
          parked_ = nullptr;
          break;
        }
      }
      // async_read appends to the buffer, so without this each frame would also carry the messages
      // before it.
      buf.clear();
      error_code ec;
      co_await ws_->async_read(buf, redirect_error(use_awaitable, ec));
      if (ec) break;
      Frame f;
      f.text = ws_->got_text();
      f.data = beast::buffers_to_string(buf.data());
      std::lock_guard lk(mu_);
      inbox_.push_back(std::move(f));
      cv_.notify_all();
    }
    {
      std::lock_guard lk(mu_);
      // Stored before closeNow sets ended_, so when the loop ends by itself, a test that returns
      // from WaitClosed already finds the code. It stays 0 if the client sent no close frame.
      closeCode_ = ws_->reason().code;
    }
    closeNow();
  }

  // Reached from run, Abort and stop, possibly more than once for the same session. Closing the
  // socket makes a pending read fail, so run leaves its loop; closing it again only sets ec, which
  // is ignored.
  void closeNow() {
    if (parked_) parked_->cancel();
    error_code ec;
    beast::get_lowest_layer(*ws_).socket().close(ec);
    std::lock_guard lk(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  // Starts a write only when the queue was empty; otherwise the handler of the write in progress
  // picks the message up. With A in flight, adding B makes the size 2 and returns; when A is done
  // it is popped, and writeNext sends B.
  void sendNow(std::string msg, bool text) {
    outbox_.emplace_back(std::move(msg), text);
    if (outbox_.size() == 1) writeNext();
  }

 private:
  bool queue(std::string msg, bool text) {
    {
      std::lock_guard lk(mu_);
      // True means queued, not delivered: the link may still end before the posted work runs.
      // Messages from one thread keep their order, because one io thread runs the posted work in
      // turn.
      if (ended_) return false;
    }
    auto self = shared_from_this();
    asio::post(ioc_, [self, msg = std::move(msg), text]() mutable { self->sendNow(std::move(msg), text); });
    return true;
  }

  // Beast allows one write at a time on a stream, hence the chain through the handler. The message
  // stays at the front until its write is done, because asio::buffer only refers to it; adding to
  // the back of a deque leaves that reference valid.
  void writeNext() {
    auto self = shared_from_this();
    // Sets the type for the next message, true for text and false for binary, so it has to be set
    // again before each write.
    ws_->text(outbox_.front().second);
    ws_->async_write(asio::buffer(outbox_.front().first), [self](const error_code& ec, size_t) {
      self->outbox_.pop_front();
      if (ec) {
        // After a failed write the messages behind it are dropped, as the link can no longer carry
        // them.
        self->outbox_.clear();
        return;
      }
      if (!self->outbox_.empty()) self->writeNext();
    });
  }

  // Refers to the context inside FakeServer::Impl, so a session must not be used after its server
  // is gone.
  asio::io_context& ioc_;
  std::unique_ptr<WS> ws_;
  const std::string nonce_;
  const std::string fp_;
  std::string ua_, path_;
  bool hadUA_ = false;
  std::deque<std::pair<std::string, bool>> outbox_;  // io thread only
  asio::steady_timer* parked_ = nullptr;             // io thread only

  // Guards the members below it, which the io thread writes and test threads read; cv_ is notified
  // when a frame arrives or the session ends.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Frame> inbox_;
  bool ended_ = false;
  bool stopReading_ = false;
  int closeCode_ = 0;
  int pings_ = 0;
};

}  // namespace

// Shared by the FakeServer, the thread and the coroutines, each holding a shared_ptr. One thread
// runs ioc, so handlers do not overlap, and members used only there need no lock.
struct FakeServer::Impl : std::enable_shared_from_this<FakeServer::Impl> {
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread thread;

  // Guards the settings that tests change and the results they read, from leaf down to lastALPN,
  // except for all and stalled, which stay on the io thread.
  mutable std::mutex mu;
  std::condition_variable cv;
  TestCert leaf;
  std::vector<TestCert> chain;
  Behavior behavior;
  std::deque<std::shared_ptr<Session>> sessions;
  std::vector<std::shared_ptr<SessionImpl>> all;  // io thread only: closed at shutdown
  // Owns the connections left without a TLS answer; if serve dropped them when it returned, the
  // client would see a close instead of silence.
  std::vector<std::shared_ptr<beast::tcp_stream>> stalled;
  int connections = 0, handshakes = 0, upgrades = 0;
  std::string lastSNI;
  std::vector<std::string> lastALPN;

  // Builds a new context for each connection, which is how a certificate set by SetCertificate
  // reaches later connections and leaves established ones alone. The callbacks lock mu too, but
  // they run during the handshake, after this function has released it.
  std::shared_ptr<asio::ssl::context> makeContext() {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* c = ctx->native_handle();
    std::lock_guard lk(mu);
    SSL_CTX_use_certificate(c, leaf.cert.get());
    SSL_CTX_use_PrivateKey(c, leaf.key.get());
    for (const auto& ch : chain) {
      // SSL_CTX_add_extra_chain_cert takes over the caller's reference without adding one, so an
      // extra reference is taken here; otherwise the context would free a certificate that chain
      // still owns.
      X509_up_ref(ch.cert.get());
      SSL_CTX_add_extra_chain_cert(c, ch.cert.get());
    }
    SSL_CTX_set_tlsext_servername_callback(c, +[](SSL* ssl, int*, void* arg) -> int {
      auto* self = static_cast<Impl*>(arg);
      const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
      std::lock_guard lk(self->mu);
      self->lastSNI = name ? name : "";
      return SSL_TLSEXT_ERR_OK;
    });
    SSL_CTX_set_tlsext_servername_arg(c, this);
    // The client's list arrives as length-prefixed names. For "h2" and "http/1.1" it is 12 bytes:
    // at i = 0 the length 2 moves i to 3, where the length 8 matches and the name starts at in +
    // 4. The first loop records the offers, the second makes the choice.
    SSL_CTX_set_alpn_select_cb(
        c,
        +[](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
            unsigned int inlen, void* arg) -> int {
          auto* self = static_cast<Impl*>(arg);
          std::vector<std::string> offered;
          for (unsigned i = 0; i < inlen;) {
            unsigned n = in[i];
            if (i + 1 + n > inlen) break;
            offered.emplace_back(reinterpret_cast<const char*>(in + i + 1), n);
            i += 1 + n;
          }
          std::lock_guard lk(self->mu);
          self->lastALPN = offered;
          for (unsigned i = 0; i < inlen;) {
            unsigned n = in[i];
            if (n == 8 && std::memcmp(in + i + 1, "http/1.1", 8) == 0) {
              *out = in + i + 1;
              *outlen = static_cast<unsigned char>(n);
              return SSL_TLSEXT_ERR_OK;
            }
            i += 1 + n;
          }
          // No common protocol is not fatal: the handshake goes on without ALPN.
          return SSL_TLSEXT_ERR_NOACK;
        },
        this);
    // A new session each time: no resumption across certificate swaps.
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
    // Turns off stateless tickets; the cache mode above covers only sessions stored on the server.
    SSL_CTX_set_options(c, SSL_OP_NO_TICKET);
    return ctx;
  }

  asio::awaitable<void> acceptLoop() {
    auto self = shared_from_this();
    for (;;) {
      error_code ec;
      tcp::socket sock = co_await acceptor.async_accept(redirect_error(use_awaitable, ec));
      // stop closes the acceptor, which makes the pending accept fail and ends this coroutine.
      if (ec) co_return;
      // Replies go out at once, as a real server's do, not behind Nagle's
      // wait for the acknowledgement of the events before them.
      sock.set_option(tcp::no_delay(true), ec);
      {
        std::lock_guard lk(mu);
        ++connections;
        cv.notify_all();
      }
      // A coroutine per connection keeps a stalled client from delaying the next accept. The
      // lambda holds self and the socket until serve takes over.
      asio::co_spawn(ioc, [self, s = std::move(sock)]() mutable { return self->serve(std::move(s)); },
                     asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket sock) {
    Behavior b;
    std::string fp;
    {
      std::lock_guard lk(mu);
      // A copy taken once, so a SetBehavior during this connection affects only later ones.
      b = behavior;
      fp = leaf.fingerprint;
    }
    error_code ec;
    if (b.kind == Behavior::Kind::kPlainText) {
      std::string text = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      co_await asio::async_write(sock, asio::buffer(text), redirect_error(use_awaitable, ec));
      sock.close(ec);
      co_return;
    }
    if (b.kind == Behavior::Kind::kStallTLS) {
      auto s = std::make_shared<beast::tcp_stream>(std::move(sock));
      stalled.push_back(s);
      co_return;
    }
    auto sslctx = makeContext();
    auto ws = std::make_unique<WS>(beast::tcp_stream(std::move(sock)), *sslctx);
    co_await ws->next_layer().async_handshake(asio::ssl::stream_base::server, redirect_error(use_awaitable, ec));
    if (ec) co_return;
    {
      std::lock_guard lk(mu);
      ++handshakes;
      cv.notify_all();
    }
    if (b.kind == Behavior::Kind::kStallUpgrade) {
      // Hold the link open without answering; closed at shutdown.
      auto park = std::make_shared<asio::steady_timer>(ioc, std::chrono::hours(1));
      // The timer is shared with parked so that stop can cancel it; until then the suspended
      // coroutine keeps ws, and with it the link, open.
      parked.push_back(park);
      co_await park->async_wait(redirect_error(use_awaitable, ec));
      co_return;
    }
    beast::flat_buffer buf;
    auto parser = NewFileRequestParser();
    // Reads the header alone, because the target decides who reads the body.
    co_await http::async_read_header(ws->next_layer(), buf, *parser, redirect_error(use_awaitable, ec));
    if (ec) co_return;
    std::shared_ptr<FileEndpoint> fileEndpoint;
    {
      std::lock_guard lk(mu);
      fileEndpoint = files;
    }
    if (fileEndpoint && parser->get().target().starts_with("/api/files")) {
      // The file endpoint reads the body itself, at the pace it is told.
      auto* sock = &beast::get_lowest_layer(*ws).socket();
      // Registered so that stop can close the socket during a transfer, and erased before ws is
      // destroyed, or stop would use a dangling pointer.
      fileConns.insert(sock);
      // buf goes along because the header read may already have pulled in the first bytes of the
      // body.
      FileConnection conn{ws->next_layer(), buf, std::move(parser), {}};
      co_await fileEndpoint->Serve(conn);
      fileConns.erase(sock);
      co_return;
    }
    co_await http::async_read(ws->next_layer(), buf, *parser, redirect_error(use_awaitable, ec));
    if (ec) co_return;
    http::request<http::string_body> req = parser->release();
    {
      std::lock_guard lk(mu);
      // Counted before the answer is chosen, so requests refused below count as well.
      ++upgrades;
    }
    if (b.kind == Behavior::Kind::kUpgradeStatus) {
      http::response<http::string_body> res{static_cast<http::status>(b.status), req.version()};
      if (!b.location.empty()) res.set(http::field::location, b.location);
      if (b.status >= 200) res.body() = "refused";  // a 1xx answer has no body
      res.prepare_payload();
      co_await http::async_write(ws->next_layer(), res, redirect_error(use_awaitable, ec));
      co_await ws->next_layer().async_shutdown(redirect_error(use_awaitable, ec));
      co_return;
    }
    if (req.target() != "/ws" || !websocket::is_upgrade(req)) {
      http::response<http::string_body> res{http::status::not_found, req.version()};
      res.prepare_payload();
      co_await http::async_write(ws->next_layer(), res, redirect_error(use_awaitable, ec));
      co_return;
    }
    co_await ws->async_accept(req, redirect_error(use_awaitable, ec));
    if (ec) co_return;

    std::string nonce;
    std::string first;
    bool firstBinary = false;
    // A chosen first message wins over the kind, even kNoHello. In that case no nonce is made and
    // Nonce() stays empty.
    if (b.firstMessage) {
      first = *b.firstMessage;
      firstBinary = b.firstBinary;
    } else if (b.kind == Behavior::Kind::kNormal) {
      nonce = base::RandomID();
      first = std::string("{\"t\":\"server.hello\",\"d\":{\"version\":") + std::to_string(b.version) +
              ",\"software\":\"fakeserver\",\"name\":\"Fake\",\"nonce\":" + jsonString(nonce) +
              ",\"passwordRequired\":" + (b.passwordRequired ? "true" : "false") + "}}";
    }
    auto session = std::make_shared<SessionImpl>(ioc, std::move(ws), nonce, fp);
    session->setRequest(req);
    // Testing firstMessage as well lets a test send an empty message on purpose, while kNoHello
    // sends nothing. Queued before the session is published, so nothing a test sends can overtake
    // it.
    if (!first.empty() || b.firstMessage) session->sendNow(first, !firstBinary);
    all.push_back(session);
    {
      std::lock_guard lk(mu);
      sessions.push_back(session);
      cv.notify_all();
    }
    co_await session->run();
    (void)sslctx;  // keeps the context alive for the whole session
  }

  std::vector<std::shared_ptr<asio::steady_timer>> parked;
  std::shared_ptr<FileEndpoint> files;  // guarded by mu
  std::set<tcp::socket*> fileConns;     // io thread only: closed at shutdown

  // Does not stop the io_context; it closes or cancels what the coroutines wait for, so that run
  // is left without work and returns. Only after the join may this thread touch the lists that
  // belong to the io thread.
  void stop() {
    asio::post(ioc, [self = shared_from_this()] {
      error_code ec;
      self->acceptor.close(ec);
      for (auto& s : self->all) s->closeNow();
      for (auto& s : self->stalled) s->socket().close(ec);
      for (auto& p : self->parked) p->cancel();
      for (auto* s : self->fileConns) s->close(ec);
    });
    if (thread.joinable()) thread.join();
    // Drop what the io thread still holds before the context goes.
    all.clear();
    stalled.clear();
    parked.clear();
    std::lock_guard lk(mu);
    sessions.clear();
  }
};

FakeServer::FakeServer() : FakeServer(LoopbackLeaf()) {}

FakeServer::FakeServer(TestCert leaf, std::vector<TestCert> chain, const std::string& listenIP)
    : impl_(std::make_shared<Impl>()) {
  impl_->leaf = std::move(leaf);
  impl_->chain = std::move(chain);
  // Port 0 lets the system choose a free port, which Address and Port then read back from the
  // bound socket.
  tcp::endpoint ep(asio::ip::make_address(listenIP), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  auto impl = impl_;
  // Spawned before the thread starts, because run returns as soon as it has no work. Clients may
  // connect already, since the listening socket queues them.
  asio::co_spawn(impl_->ioc, [impl]() { return impl->acceptLoop(); }, asio::detached);
  impl_->thread = std::thread([impl] { impl->ioc.run(); });
}

FakeServer::~FakeServer() { impl_->stop(); }

std::string FakeServer::Address() const {
  auto ep = impl_->acceptor.local_endpoint();
  std::string host = ep.address().to_string();
  // An IPv6 address needs brackets to set its colons apart from the port: "::1" with port 4000
  // gives "[::1]:4000".
  if (ep.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}
uint16_t FakeServer::Port() const { return impl_->acceptor.local_endpoint().port(); }

void FakeServer::SetCertificate(TestCert leaf, std::vector<TestCert> chain) {
  std::lock_guard lk(impl_->mu);
  impl_->leaf = std::move(leaf);
  impl_->chain = std::move(chain);
}

TestCert FakeServer::Certificate() const {
  std::lock_guard lk(impl_->mu);
  return impl_->leaf;
}

void FakeServer::SetFileEndpoint(std::shared_ptr<FileEndpoint> files) {
  std::lock_guard lk(impl_->mu);
  impl_->files = std::move(files);
}

void FakeServer::SetBehavior(Behavior b) {
  std::lock_guard lk(impl_->mu);
  impl_->behavior = std::move(b);
}

// Hands out each session once, in the order the upgrades finished.
std::shared_ptr<Session> FakeServer::Accept(std::chrono::milliseconds timeout) {
  std::unique_lock lk(impl_->mu);
  if (!impl_->cv.wait_for(lk, timeout, [&] { return !impl_->sessions.empty(); })) return nullptr;
  auto s = impl_->sessions.front();
  impl_->sessions.pop_front();
  return s;
}

int FakeServer::Connections() const {
  std::lock_guard lk(impl_->mu);
  return impl_->connections;
}
int FakeServer::Handshakes() const {
  std::lock_guard lk(impl_->mu);
  return impl_->handshakes;
}
// The count only grows, so a test waits for a further connection by passing the current count plus
// one.
bool FakeServer::WaitConnections(int n, std::chrono::milliseconds timeout) {
  std::unique_lock lk(impl_->mu);
  return impl_->cv.wait_for(lk, timeout, [&] { return impl_->connections >= n; });
}
bool FakeServer::WaitHandshakes(int n, std::chrono::milliseconds timeout) {
  std::unique_lock lk(impl_->mu);
  return impl_->cv.wait_for(lk, timeout, [&] { return impl_->handshakes >= n; });
}
int FakeServer::Upgrades() const {
  std::lock_guard lk(impl_->mu);
  return impl_->upgrades;
}
std::string FakeServer::LastSNI() const {
  std::lock_guard lk(impl_->mu);
  return impl_->lastSNI;
}
std::vector<std::string> FakeServer::LastALPN() const {
  std::lock_guard lk(impl_->mu);
  return impl_->lastALPN;
}

// ---- Session helpers ----

std::optional<Envelope> Session::NextEnvelope(std::chrono::milliseconds timeout) {
  auto f = Next(timeout);
  if (!f || !f->text) return std::nullopt;
  base::json::Json j;
  if (base::json::Parse(f->data, j) || !j.is_object() || !j.contains("t") || !j["t"].is_string()) {
    return std::nullopt;
  }
  Envelope e;
  e.t = j["t"].get<std::string>();
  // A missing, negative or non-integer id leaves 0.
  if (j.contains("id") && j["id"].is_number_unsigned()) e.id = j["id"].get<uint32_t>();
  if (j.contains("d")) e.d = base::json::Dump(j["d"]);
  return e;
}

std::optional<Envelope> Session::NextOf(std::string_view t, std::chrono::milliseconds timeout) {
  // One deadline covers all the messages skipped: with 5000 ms, a ping after 1200 ms leaves 3800
  // ms for the rest. A frame that is no envelope ends the search with nullopt.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto e = NextEnvelope(left);
    if (!e) return std::nullopt;
    if (e->t == t) return e;
  }
}

bool Session::Reply(uint32_t id, const std::string& d) {
  std::string m = "{\"t\":\"ok\",\"id\":" + std::to_string(id);
  // d is inserted as it stands, so it must be valid JSON.
  if (!d.empty()) m += ",\"d\":" + d;
  return SendText(m + "}");
}

bool Session::ReplyError(uint32_t id, const std::string& code, const std::string& msg) {
  std::string d = "{\"code\":" + jsonString(code);
  if (!msg.empty()) d += ",\"msg\":" + jsonString(msg);
  // d is still open at this point; the final "}}" closes first d and then the message.
  return SendText("{\"t\":\"err\",\"id\":" + std::to_string(id) + ",\"d\":" + d + "}}");
}

bool Session::Event(const std::string& t, const std::string& d) {
  std::string m = "{\"t\":" + jsonString(t);
  if (!d.empty()) m += ",\"d\":" + d;
  return SendText(m + "}");
}

std::string Session::VerifyHello(const std::string& d) const {
  base::json::Json j;
  if (base::json::Parse(d, j) || !j.is_object()) return "hello is not a JSON object";
  // Gives an empty string for a member that is missing or not a string, so a malformed hello
  // yields a reason instead of an exception.
  auto str = [&](const char* k) -> std::string {
    return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : std::string();
  };
  auto pub = base::Base64Decode(str("pubKey"));
  if (!pub.ok() || pub->size() != 32) return "pubKey is not 32 bytes of Base64";
  auto sig = base::Base64Decode(str("sig"));
  if (!sig.ok() || sig->size() != 64) return "sig is not 64 bytes of Base64";
  if (str("certFp") != CertFP()) return "certFp is not the presented certificate";
  std::string text = "voxharbor-auth-v1|" + Nonce() + "|" + str("certFp");
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub->data(), pub->size());
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // Ed25519 hashes internally, so no digest is named and the whole text is verified in one call.
  // The && chain stops at the first failure, including a key or context that could not be created.
  bool ok = key && md && EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(md, sig->data(), sig->size(), reinterpret_cast<const unsigned char*>(text.data()),
                             text.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  // A failed check leaves entries in this thread's OpenSSL error queue, which later OpenSSL calls
  // on the thread could take for their own.
  ERR_clear_error();
  return ok ? "" : "signature does not verify";
}

}  // namespace voxharbor::fakeserver

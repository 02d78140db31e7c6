#include "client/signal/conn.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "client/signal/address.h"
#include "client/signal/errcode.h"
#include "client/signal/neterror.h"

namespace voxharbor::signal {

const base::Error ErrClosed = base::NewError("signaling connection closed");
const base::Error ErrRequestTimeout = base::NewError("request timed out");
const base::Error ErrQueueFull = base::NewError("signaling write queue full");
const base::Error ErrServerStopped = base::NewError("server stopped responding");
const base::Error ErrBadHandshake = base::NewError("unexpected server handshake");
const base::Error ErrConnectionLost = base::NewError("connection lost");
const base::Error ErrMessageTooBig = base::NewError("websocket: message over 1 MiB (1048576 bytes)");

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using WSStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

namespace {

// TCP keep-alive of the signaling socket: probes after 15 s of quiet.
constexpr int kTCPKeepAliveSeconds = 15;
// Every third keep-alive tick also sends a WebSocket ping frame.
constexpr int kWSPingEvery = 3;
// Connect attempts in all when the failure is local and transient.
constexpr int kConnectAttempts = 3;


std::chrono::steady_clock::duration steady(base::Duration d) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

int64_t monoNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string tlsText(const error_code& ec) {
  // The ssl category carries the OpenSSL error code; its reason string is
  // short and stable ("wrong version number", "certificate verify failed").
  if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()))) {
    return reason;
  }
  return ec.message();
}

// fromAsio turns a platform error into our kinds, so that the wrap chain
// tells ErrCode what happened. op names the network operation for socket
// errors ("dial", "read", "write"); addr the remote address.
base::Error fromAsio(const error_code& ec, std::string_view op, const std::string& addr) {
  if (ec == beast::error::timeout) return base::MakeError<TimeoutError>();
  const auto& cat = ec.category();
  // The peer closed without a TLS close_notify: a plain end of stream.
  if (ec == asio::ssl::error::stream_truncated) return base::NewError("unexpected EOF");
  if (cat == asio::error::get_ssl_category() || cat == asio::ssl::error::get_stream_category()) {
    // Once the link is up, a TLS failure is just a lost connection.
    if (op != "dial" && op != "handshake") return base::NewError("tls: " + tlsText(ec));
    return base::MakeError<TLSError>(tlsText(ec));
  }
  if (cat == asio::error::get_netdb_category() || cat == asio::error::get_addrinfo_category()) {
    return base::MakeError<DNSError>(addr, ec.message());
  }
  if (cat == boost::system::system_category() || cat == boost::system::generic_category()) {
    return base::MakeError<OpError>(std::string(op), addr, base::MakeError<ErrnoError>(ec.value()));
  }
  if (ec == asio::error::eof) return base::NewError("unexpected EOF");
  if (ec == websocket::error::closed) {
    return base::NewError("websocket: " + ec.message());
  }
  return base::NewError(ec.message());
}

// serverError makes the error value of a server's "err" reply.
base::Error serverError(const proto::Error& e) { return base::MakeError<proto::Error>(e); }

base::Error lost(std::string_view prefix, const base::Error& cause) {
  return base::WrapText(std::string(prefix) + cause.Message(), base::Join({ErrConnectionLost, cause}));
}

std::string formatEndpoint(const tcp::endpoint& ep) {
  IP ip;
  auto a = ep.address();
  if (a.is_v4()) {
    ip.v4 = true;
    auto b = a.to_v4().to_bytes();
    std::memcpy(ip.bytes, b.data(), 4);
  } else {
    auto v6 = a.to_v6();
    if (v6.is_v4_mapped()) {
      ip.v4 = true;
      auto b = v6.to_bytes();
      std::memcpy(ip.bytes, b.data() + 12, 4);
    } else {
      auto b = v6.to_bytes();
      std::memcpy(ip.bytes, b.data(), 16);
    }
  }
  std::string host = FormatIP(ip);
  if (!ip.v4) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

// encodeEnvelope writes {"t":..,"id":..,"d":..}, keys in protocol order,
// "id" left out when 0 and "d" when empty.
std::string encodeEnvelope(std::string_view t, uint32_t id, const std::optional<base::json::RawJSON>& d) {
  return proto::EncodeRaw(t, id, d ? &*d : nullptr);
}

}  // namespace

std::string DialError::Message() const {
  return "connect " + Address + ": " + Stage + ": " + Err.Message();
}

void Config::Defaults() {
  if (RequestTimeout <= base::Duration::zero()) RequestTimeout = kDefaultRequestTimeout;
  if (PingInterval <= base::Duration::zero()) PingInterval = kDefaultPingInterval;
  if (IdleTimeout <= base::Duration::zero()) IdleTimeout = 3 * PingInterval;
  if (QueueSize <= 0) QueueSize = kDefaultQueueSize;
  if (EventQueue <= 0) EventQueue = kDefaultEventQueue;
  if (EventBytes == 0) EventBytes = kDefaultEventBytes;
  if (ConnectTimeout <= base::Duration::zero()) ConnectTimeout = kDefaultConnectTimeout;
  if (TLSTimeout <= base::Duration::zero()) TLSTimeout = kDefaultTLSTimeout;
  if (WriteTimeout <= base::Duration::zero()) WriteTimeout = kDefaultWriteTimeout;
  if (CloseTimeout <= base::Duration::zero()) CloseTimeout = kDefaultCloseTimeout;
  if (RetryDelay <= base::Duration::zero()) RetryDelay = kDefaultRetryDelay;
  if (!Handler) Handler = [](const proto::Envelope&) {};
  if (!Logger || !Logger->handler()) Logger = base::DefaultLogger();
}

// ---- Call ----

void Call::finish(proto::Envelope env, base::Error err) {
  env_ = std::move(env);
  err_ = std::move(err);
  done_.Close();
}

base::Error Call::Err() const {
  done_.Wait();
  return err_;
}

const proto::Envelope& Call::Reply() const {
  done_.Wait();
  return env_;
}

// ---- ConnImpl ----

struct ConnImpl : std::enable_shared_from_this<ConnImpl> {
  Config cfg;
  base::Logger log;
  asio::io_context ioc{1};
  asio::ssl::context sslctx{asio::ssl::context::tls_client};
  std::unique_ptr<WSStream> ws;
  tcp::resolver resolver{ioc};
  TLSSettings tls;

  std::string address, host, fp, verified, remoteAddr;
  proto::ServerHello hello;

  // What the certificate check saw during the dial (io thread only).
  base::Error checkErr;
  bool dialing = true;  // io thread only: the dial is still running

  // mu guards pending, nextID, err and the write queue.
  mutable std::mutex mu;
  std::map<uint32_t, CallPtr> pending;
  uint32_t nextID = 0;
  base::Error err;
  std::deque<std::string> out;
  bool writerIdle = false;

  // The event queue: filled by the read loop, emptied by the event thread.
  std::mutex evMu;
  std::condition_variable evCv;
  std::deque<proto::Envelope> events;
  size_t eventBytes = 0;  // payload bytes held in events
  std::atomic<size_t> eventPeak{0};
  bool evClosed = false;
  std::atomic<bool> readerWaiting{false};

  base::Signal started, closing, netClosed, done;
  std::once_flag startOnce;
  std::atomic<int64_t> rttNanos{0};
  std::atomic<int64_t> lastRead{0};  // monotonic nanoseconds

  // io-thread objects.
  asio::steady_timer writeWake{ioc};
  asio::steady_timer writeTimer{ioc};
  asio::steady_timer roomTimer{ioc};
  asio::steady_timer pingTimer{ioc};
  asio::steady_timer retryTimer{ioc};
  asio::steady_timer closeTimer{ioc};
  bool writeTimedOut = false;
  bool wsPingInFlight = false;
  bool finalized = false;

  std::thread ioThread, eventThread;

  explicit ConnImpl(Config c) : cfg(std::move(c)) {}

  // ---- dialling (coroutine on the io thread) ----

  asio::awaitable<base::Error> dial(base::ContextPtr ctx);
  base::Error ctxOr(const base::ContextPtr& ctx, base::Error err) {
    if (base::Error e = ctx ? ctx->Err() : base::Error()) return e;
    return err;
  }
  base::Error dialError(std::string_view stage, int status, base::Error cause) {
    return base::MakeError<DialError>(address, std::string(stage), status, std::move(cause));
  }
  void cancelDial() {
    if (!dialing) return;
    resolver.cancel();
    retryTimer.cancel();
    // Closing, not just cancelling: a composed step (the upgrade's write
    // then read) would start its next operation after a mere cancel.
    if (ws) {
      beast::get_lowest_layer(*ws).cancel();
      closeSocket();
    }
  }
  void closeSocket() {
    error_code ec;
    if (ws) beast::get_lowest_layer(*ws).socket().close(ec);
  }

  // ---- loops ----

  void startLoops();
  asio::awaitable<void> readLoop();
  asio::awaitable<void> writeLoop();
  asio::awaitable<void> pingLoop();
  void eventLoop();
  bool pushEvent(proto::Envelope& env);
  void closeEvents() {
    std::lock_guard lk(evMu);
    evClosed = true;
    evCv.notify_all();
  }

  // ---- calls ----

  CallPtr go(std::string_view t, const std::optional<base::json::RawJSON>& body, base::Error encodeErr);
  base::Error send(std::string_view t, const std::optional<base::json::RawJSON>& body);
  // queueLocked puts an encoded message on the write queue. REQUIRES: mu.
  base::Error queueLocked(std::string msg);
  void abandon(const CallPtr& call, base::Error why);
  void deliver(proto::Envelope env);

  // ---- shutdown ----

  // graceful closes the WebSocket with code (normal unless a limit ended
  // the link) before the socket.
  void shutdown(base::Error why, bool graceful,
                websocket::close_code code = websocket::close_code::normal);
  // readMessage reads one whole message into buf, counting its size itself
  // so that a message over the limit ends the link with an error that says
  // so (Beast's own limit reports only the failed TLS teardown after it).
  asio::awaitable<error_code> readMessage(beast::flat_buffer& buf, bool& tooBig);
  void finalize();
  void join();
};

asio::awaitable<base::Error> ConnImpl::dial(base::ContextPtr ctx) {
  using asio::redirect_error;
  using asio::use_awaitable;
  error_code ec;

  // A context that ended between two steps: the step that would come next
  // is where the dial stopped.
  auto ended = [&] { return ctx && ctx->IsDone(); };
  if (ended()) co_return dialError(kStageTCP, 0, ctx->Err());

  // Resolve, then TCP connect with the local-error retry. The port comes
  // from the canonical address.
  const std::string port = address.substr(address.rfind(':') + 1);
  auto results = co_await resolver.async_resolve(host, port, redirect_error(use_awaitable, ec));
  if (ec) co_return dialError(kStageTCP, 0, ctxOr(ctx, fromAsio(ec, "dial", host)));
  if (ended()) co_return dialError(kStageTCP, 0, ctx->Err());
  auto& tcpStream = beast::get_lowest_layer(*ws);
  base::Error connectErr;
  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    ec = {};
    tcpStream.expires_after(steady(cfg.ConnectTimeout));
    tcp::endpoint ep = co_await tcpStream.async_connect(results, redirect_error(use_awaitable, ec));
    if (!ec) {
      connectErr = {};
      remoteAddr = formatEndpoint(ep);
      break;
    }
    // A connect that ctx interrupted reports the cancellation or deadline.
    if (ended()) co_return dialError(kStageTCP, 0, ctx->Err());
    connectErr = fromAsio(ec, "dial", address);
    if (attempt == kConnectAttempts || !internal::transientDialErr(connectErr)) break;
    log.Info("connect failed on this computer, retrying",
             {{"addr", address}, {"attempt", attempt}, {"err", connectErr}});
    retryTimer.expires_after(steady(attempt == 1 ? cfg.RetryDelay : 3 * cfg.RetryDelay));
    error_code wec;
    co_await retryTimer.async_wait(redirect_error(use_awaitable, wec));
    if (ctx && ctx->IsDone()) break;  // the last connect error stands
  }
  if (connectErr) co_return dialError(kStageTCP, 0, connectErr);
  {
    auto& sock = tcpStream.socket();
    error_code oec;
    sock.set_option(asio::socket_base::keep_alive(true), oec);
    int secs = kTCPKeepAliveSeconds;
    ::setsockopt(sock.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
    ::setsockopt(sock.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
    sock.set_option(tcp::no_delay(true), oec);
  }

  // TLS handshake: the certificate check runs inside it.
  if (ended()) co_return dialError(kStageTLS, 0, ctx->Err());
  ec = {};
  tcpStream.expires_after(steady(cfg.TLSTimeout));
  co_await ws->next_layer().async_handshake(asio::ssl::stream_base::client, redirect_error(use_awaitable, ec));
  if (checkErr) {
    closeSocket();
    if (base::As<CertChangedError>(checkErr)) co_return checkErr;  // unwrapped
    co_return dialError(kStageTLS, 0, checkErr);
  }
  if (ec) co_return dialError(kStageTLS, 0, ctxOr(ctx, fromAsio(ec, "handshake", address)));

  // WebSocket upgrade, bounded by ctx only.
  tcpStream.expires_never();
  const std::string ua = cfg.UserAgent;
  ws->set_option(websocket::stream_base::decorator([ua](websocket::request_type& req) {
    if (ua.empty()) {
      req.erase(http::field::user_agent);
    } else {
      req.set(http::field::user_agent, ua);
    }
  }));
  websocket::response_type res;
  res.result(0u);  // stays 0 unless an HTTP answer arrives
  if (ended()) co_return dialError(kStageUpgrade, 0, ctx->Err());
  ec = {};
  co_await ws->async_handshake(res, address, "/ws", redirect_error(use_awaitable, ec));
  if (ec) {
    int status = res.result_int();
    if (status == 101) {
      // A switching answer that fails the upgrade (a wrong accept key, a
      // missing header) is a bad handshake like any other answer: it keeps
      // its status, and the cause says what was wrong.
      closeSocket();
      co_return dialError(kStageUpgrade, status, ctxOr(ctx, fromAsio(ec, "read", address)));
    }
    if (status != 0) {
      closeSocket();
      co_return dialError(kStageUpgrade, status, base::MakeError<StatusError>(status));
    }
    closeSocket();
    co_return dialError(kStageUpgrade, 0, ctxOr(ctx, fromAsio(ec, "read", address)));
  }

  // The server hello, within RequestTimeout.
  ws->read_message_max(kMaxMessageSize);
  beast::flat_buffer buf;
  if (ended()) co_return dialError(kStageHello, 0, ctx->Err());
  ec = {};
  tcpStream.expires_after(steady(cfg.RequestTimeout));
  co_await ws->async_read(buf, redirect_error(use_awaitable, ec));
  tcpStream.expires_never();
  if (ec) {
    closeSocket();
    co_return dialError(kStageHello, 0, ctxOr(ctx, fromAsio(ec, "read", address)));
  }
  bool usable = false;
  if (ws->got_text()) {
    proto::Envelope env;
    std::string_view text(static_cast<const char*>(buf.data().data()), buf.size());
    if (!base::json::Unmarshal(text, env) && env.T == "server.hello" && !env.D.empty()) {
      proto::ServerHello sh;
      if (!base::json::Unmarshal(env.D.text, sh) && !sh.Nonce.empty()) {
        hello = std::move(sh);
        usable = true;
      }
    }
  }
  if (!usable) {
    closeSocket();
    co_return dialError(kStageHello, 0, ErrBadHandshake);
  }
  ws->text(true);
  co_return base::Error();
}

void ConnImpl::startLoops() {
  lastRead.store(monoNanos());
  auto self = shared_from_this();
  asio::co_spawn(ioc, [self]() { return self->readLoop(); }, asio::detached);
  asio::co_spawn(ioc, [self]() { return self->writeLoop(); }, asio::detached);
  asio::co_spawn(ioc, [self]() { return self->pingLoop(); }, asio::detached);
  ioThread = std::thread([self] { self->ioc.run(); });
  eventThread = std::thread([self] { self->eventLoop(); });
}

bool ConnImpl::pushEvent(proto::Envelope& env) {
  std::lock_guard lk(evMu);
  const size_t bytes = env.T.size() + env.D.text.size();
  if (events.size() < size_t(cfg.EventQueue) &&
      (events.empty() || eventBytes + bytes <= cfg.EventBytes)) {
    eventBytes += bytes;
    events.push_back(std::move(env));
    if (events.size() > eventPeak.load(std::memory_order_relaxed)) {
      eventPeak.store(events.size(), std::memory_order_relaxed);
    }
    evCv.notify_one();
    return true;
  }
  readerWaiting.store(true);
  return false;
}

asio::awaitable<void> ConnImpl::readLoop() {
  using asio::redirect_error;
  using asio::use_awaitable;
  beast::flat_buffer buf;
  ws->read_message_max(0);  // readMessage counts
  for (;;) {
    buf.clear();
    bool tooBig = false;
    error_code ec = co_await readMessage(buf, tooBig);
    if (tooBig) {
      shutdown(lost("connection lost: ", ErrMessageTooBig), true, websocket::close_code::too_big);
      break;
    }
    if (ec) {
      if (!closing.IsClosed()) shutdown(lost("connection lost: ", fromAsio(ec, "read", address)), false);
      break;
    }
    lastRead.store(monoNanos());
    if (!ws->got_text()) continue;  // binary messages are not part of the protocol
    std::string_view text(static_cast<const char*>(buf.data().data()), buf.size());
    proto::Envelope env;
    if (base::json::Unmarshal(text, env) || env.T.empty()) {
      log.Debug("dropping malformed frame", {{"len", text.size()}});
      continue;
    }
    if (env.T == "ok" || env.T == "err") {
      deliver(std::move(env));
      continue;
    }
    if (env.T == "server.hello") continue;
    // An event: wait for room rather than drop it.
    bool stop = false;
    while (!pushEvent(env)) {
      if (closing.IsClosed()) {
        stop = true;
        break;
      }
      roomTimer.expires_at(asio::steady_timer::time_point::max());
      error_code wec;
      co_await roomTimer.async_wait(redirect_error(use_awaitable, wec));
    }
    if (stop) break;
  }
  closeEvents();
}

asio::awaitable<error_code> ConnImpl::readMessage(beast::flat_buffer& buf, bool& tooBig) {
  // Reads in steps of at most this many bytes, so a frame that announces
  // more than the limit never gets a buffer for it.
  constexpr size_t kStep = 64 << 10;
  error_code ec;
  do {
    const size_t room = kMaxMessageSize + 1 - buf.size();
    co_await ws->async_read_some(buf, std::min(room, kStep), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
    if (buf.size() > kMaxMessageSize) {
      tooBig = true;
      co_return ec;
    }
  } while (!ws->is_message_done());
  co_return ec;
}

asio::awaitable<void> ConnImpl::writeLoop() {
  using asio::redirect_error;
  using asio::use_awaitable;
  auto self = shared_from_this();
  for (;;) {
    std::string msg;
    bool have = false;
    {
      std::lock_guard lk(mu);
      if (err) break;
      if (out.empty()) {
        writerIdle = true;
      } else {
        msg = std::move(out.front());
        out.pop_front();
        have = true;
      }
    }
    if (!have) {
      writeWake.expires_at(asio::steady_timer::time_point::max());
      error_code wec;
      co_await writeWake.async_wait(redirect_error(use_awaitable, wec));
      continue;
    }
    writeTimer.expires_after(steady(cfg.WriteTimeout));
    writeTimer.async_wait([self](const error_code& tec) {
      if (tec) return;
      self->writeTimedOut = true;
      self->shutdown(lost("connection lost: write: ", base::MakeError<TimeoutError>()), false);
    });
    error_code ec;
    co_await ws->async_write(asio::buffer(msg), redirect_error(use_awaitable, ec));
    writeTimer.cancel();
    if (ec) {
      if (!closing.IsClosed()) shutdown(lost("connection lost: write: ", fromAsio(ec, "write", address)), false);
      break;
    }
  }
}

asio::awaitable<void> ConnImpl::pingLoop() {
  using asio::redirect_error;
  using asio::use_awaitable;
  auto self = shared_from_this();
  std::weak_ptr<ConnImpl> weak = self;
  for (uint64_t tick = 1;; ++tick) {
    pingTimer.expires_after(steady(cfg.PingInterval));
    error_code ec;
    co_await pingTimer.async_wait(redirect_error(use_awaitable, ec));
    if (ec || closing.IsClosed()) break;
    const int64_t idle = monoNanos() - lastRead.load();
    if (idle > std::chrono::duration_cast<std::chrono::nanoseconds>(cfg.IdleTimeout).count()) {
      shutdown(ErrServerStopped, false);
      break;
    }
    proto::Ping ping;
    ping.TS = base::SystemClock().UnixMilli();
    const int64_t sent = monoNanos();
    auto raw = base::json::Marshal(ping);
    CallPtr call = go("ping", base::json::RawJSON{raw.ok() ? *raw : std::string()}, {});
    Call* c = call.get();  // the callback lives inside the call's own signal
    call->done_.OnClose([weak, c, sent] {
      if (c->err_) return;  // a failed ping changes nothing
      if (auto s = weak.lock()) s->rttNanos.store(monoNanos() - sent);
    });
    if (tick % kWSPingEvery == 0 && !wsPingInFlight) {
      // Its outcome is ignored: silence alone decides about the link.
      wsPingInFlight = true;
      ws->async_ping({}, [self](const error_code&) { self->wsPingInFlight = false; });
    }
  }
}

void ConnImpl::eventLoop() {
  base::Select({&started, &closing});
  const bool flowing = started.IsClosed();
  for (;;) {
    proto::Envelope env;
    bool last = false;
    {
      std::unique_lock lk(evMu);
      evCv.wait(lk, [&] { return !events.empty() || evClosed; });
      if (events.empty()) break;
      env = std::move(events.front());
      events.pop_front();
      eventBytes -= env.T.size() + env.D.text.size();
      last = events.empty();
    }
    if (readerWaiting.exchange(false)) {
      auto self = shared_from_this();
      asio::post(ioc, [self] { self->roomTimer.cancel(); });
    }
    if (!flowing) continue;  // shut down before StartEvents: discard
    try {
      cfg.Handler(env);
      // An event queued while the handler ran is handled before Drained.
      if (last && cfg.Drained) {
        std::lock_guard lk(evMu);
        last = events.empty();
      }
      if (last && cfg.Drained) cfg.Drained();
    } catch (const std::exception& e) {
      log.Error("event handler panicked", {{"type", env.T}, {"panic", std::string(e.what())}});
    } catch (...) {
      log.Error("event handler panicked", {{"type", env.T}, {"panic", "unknown exception"}});
    }
  }
  done.Close();
}

base::Error ConnImpl::queueLocked(std::string msg) {
  if (out.size() >= size_t(cfg.QueueSize)) return ErrQueueFull;
  out.push_back(std::move(msg));
  if (writerIdle) {
    writerIdle = false;
    auto self = shared_from_this();
    asio::post(ioc, [self] { self->writeWake.cancel(); });
  }
  return {};
}

CallPtr ConnImpl::go(std::string_view t, const std::optional<base::json::RawJSON>& body,
                     base::Error encodeErr) {
  base::Error fail;
  CallPtr call;
  uint32_t usedID = 0;  // a failed call shows the number it used up
  {
    std::lock_guard lk(mu);
    if (err) {
      fail = err;
    } else {
      if (++nextID == 0) nextID = 1;
      const uint32_t id = nextID;
      usedID = id;
      if (encodeErr) {
        fail = encodeErr;
      } else {
        fail = queueLocked(encodeEnvelope(t, id, body));
      }
      if (!fail) {
        call = std::make_shared<Call>(std::string(t), id);
        pending.emplace(id, call);
        std::weak_ptr<ConnImpl> weak = shared_from_this();
        std::weak_ptr<Call> weakCall = call;
        std::string type(t);
        call->timer_ = base::AfterFunc(cfg.RequestTimeout, [weak, weakCall, type] {
          auto self = weak.lock();
          auto c = weakCall.lock();
          if (self && c) self->abandon(c, base::Wrap(type, ErrRequestTimeout));
        });
      }
    }
  }
  if (fail) {
    call = std::make_shared<Call>(std::string(t), usedID);
    call->finish({}, fail);
  }
  return call;
}

base::Error ConnImpl::send(std::string_view t, const std::optional<base::json::RawJSON>& body) {
  std::lock_guard lk(mu);
  if (err) return err;
  return queueLocked(encodeEnvelope(t, 0, body));
}

void ConnImpl::abandon(const CallPtr& call, base::Error why) {
  {
    std::lock_guard lk(mu);
    auto it = pending.find(call->id);
    if (it == pending.end() || it->second != call) return;
    pending.erase(it);
    call->timer_.Stop();
  }
  call->finish({}, std::move(why));
}

void ConnImpl::deliver(proto::Envelope env) {
  if (env.ID == 0) return;
  CallPtr call;
  {
    std::lock_guard lk(mu);
    auto it = pending.find(env.ID);
    if (it == pending.end()) return;  // late or unknown
    call = std::move(it->second);
    pending.erase(it);
    call->timer_.Stop();
  }
  if (env.T == "err") {
    proto::Error perr;
    if (env.D.empty() || base::json::Unmarshal(env.D.text, perr) || perr.Code.empty()) {
      perr = proto::Error("internal", "malformed error response");
    }
    call->finish({}, serverError(perr));
    return;
  }
  call->finish(std::move(env), {});
}

void ConnImpl::shutdown(base::Error why, bool graceful, websocket::close_code code) {
  std::map<uint32_t, CallPtr> taken;
  {
    std::lock_guard lk(mu);
    if (err) return;
    err = why;
    taken.swap(pending);
    out.clear();  // what is still queued is not sent
    for (auto& [id, call] : taken) call->timer_.Stop();
  }
  closing.Close();
  for (auto& [id, call] : taken) call->finish({}, why);
  auto self = shared_from_this();
  asio::post(ioc, [self, graceful, code] {
    self->writeWake.cancel();
    self->pingTimer.cancel();
    self->roomTimer.cancel();
    // The closing handshake may not overlap a ping frame still under way
    // (one control frame at a time); that rare case closes at once.
    if (!graceful || self->wsPingInFlight) {
      self->finalize();
      return;
    }
    self->closeTimer.expires_after(steady(self->cfg.CloseTimeout));
    self->closeTimer.async_wait([self](const error_code&) { self->finalize(); });
    self->ws->async_close(code, [self](const error_code&) {
      self->closeTimer.cancel();  // runs finalize at once
    });
  });
}

void ConnImpl::finalize() {
  if (finalized) return;
  finalized = true;
  writeTimer.cancel();
  closeSocket();
  base::Error why;
  {
    std::lock_guard lk(mu);
    why = err;
  }
  netClosed.Close();
  if (why != ErrClosed) log.Debug("signaling connection closed", {{"err", why}});
}

void ConnImpl::join() {
  for (std::thread* t : {&ioThread, &eventThread}) {
    if (!t->joinable()) continue;
    if (t->get_id() == std::this_thread::get_id()) {
      t->detach();  // the last owner let go on this very thread
    } else {
      t->join();
    }
  }
}

// ---- Conn ----

base::Result<std::shared_ptr<Conn>> Conn::Dial(const base::ContextPtr& ctx, Config cfg) {
  cfg.Defaults();
  auto norm = NormalizeAddress(cfg.Address);
  if (!norm.ok()) return norm.error();

  auto impl = std::make_shared<ConnImpl>(std::move(cfg));
  impl->address = norm->address;
  impl->host = norm->host;
  impl->log = impl->cfg.Logger->With({{"server", impl->address}});

  ConnImpl* raw = impl.get();
  impl->tls = TLSConfig(impl->host, [raw](const PeerChain& chain) {
    Verification v = VerifyServer(raw->address, raw->host, raw->cfg.Pin, raw->cfg.Roots, chain);
    raw->fp = v.fp;
    raw->verified = v.verified;
    raw->checkErr = v.err;
    return v.err;
  });
  impl->tls.alpn = {"http/1.1"};
  impl->ws = std::make_unique<WSStream>(impl->ioc, impl->sslctx);
  if (base::Error err = ApplyTLSConfig(impl->sslctx.native_handle(), impl->ws->next_layer().native_handle(),
                                       impl->tls)) {
    return base::Error(base::MakeError<DialError>(impl->address, std::string(kStageTLS), 0, err));
  }
  // No compression extension is offered; the default leaves it off.
  websocket::permessage_deflate pmd;
  pmd.client_enable = false;
  impl->ws->set_option(pmd);

  // The dial runs on this thread's turn of the io context; ctx ending
  // cancels whatever step is under way.
  base::Context::CallbackId cb = 0;
  if (ctx) {
    std::weak_ptr<ConnImpl> weak = impl;
    cb = ctx->OnDone([weak] {
      if (auto s = weak.lock()) {
        asio::post(s->ioc, [weak] {
          if (auto self = weak.lock()) self->cancelDial();
        });
      }
    });
  }
  std::optional<base::Error> result;
  asio::co_spawn(
      impl->ioc, [impl, ctx]() { return impl->dial(ctx); },
      [&result, raw](std::exception_ptr ep, base::Error err) {
        raw->dialing = false;
        if (ep) err = base::NewError("dial failed unexpectedly");
        result = std::move(err);
      });
  impl->ioc.run();
  if (ctx) ctx->RemoveOnDone(cb);
  // A cancellation posted after the dial ended finds dialing false.
  impl->ioc.restart();
  if (!result) result = base::NewError("dial failed unexpectedly");
  if (*result) {
    impl->closeSocket();
    impl->ioc.poll();
    return *result;
  }
  impl->startLoops();
  return std::make_shared<Conn>(impl);
}

Conn::Conn(std::shared_ptr<ConnImpl> impl) : impl_(std::move(impl)) {}

Conn::~Conn() {
  impl_->shutdown(ErrClosed, true);
  impl_->netClosed.Wait();
  impl_->join();
}

CallPtr Conn::goRaw(std::string_view t, std::optional<base::json::RawJSON> body, base::Error encodeErr) {
  return impl_->go(t, body, std::move(encodeErr));
}

base::Error Conn::sendRaw(std::string_view t, std::optional<base::json::RawJSON> body) {
  return impl_->send(t, body);
}

base::Error Conn::wait(const base::ContextPtr& ctx, const CallPtr& call) {
  if (ctx) {
    base::Select({&call->Done(), &ctx->Done()});
    if (!call->Done().IsClosed()) impl_->abandon(call, ctx->Err());
  }
  return call->Err();
}

void Conn::SetLastCallNumberForTesting(uint32_t n) {
  std::lock_guard lk(impl_->mu);
  impl_->nextID = n;
}

size_t Conn::EventQueuePeak() const { return impl_->eventPeak.load(std::memory_order_relaxed); }

void Conn::StartEvents() {
  std::call_once(impl_->startOnce, [&] { impl_->started.Close(); });
}

void Conn::Close() {
  impl_->shutdown(ErrClosed, true);
  impl_->netClosed.Wait();
}

base::Error Conn::Err() const {
  std::lock_guard lk(impl_->mu);
  return impl_->err;
}

const base::Signal& Conn::Done() const { return impl_->done; }
const base::Signal& Conn::Closing() const { return impl_->closing; }
base::Duration Conn::RTT() const { return base::Duration(impl_->rttNanos.load()); }
const std::string& Conn::Address() const { return impl_->address; }
const std::string& Conn::Host() const { return impl_->host; }
proto::ServerHello Conn::ServerHello() const { return impl_->hello; }
const std::string& Conn::CertFP() const { return impl_->fp; }
const std::string& Conn::Verified() const { return impl_->verified; }
const std::string& Conn::RemoteAddr() const { return impl_->remoteAddr; }

}  // namespace voxharbor::signal

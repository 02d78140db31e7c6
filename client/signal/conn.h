// The signaling connection: one secure WebSocket to a server's "/ws" that
// carries the JSON envelopes of the wire protocol.
//
//   signal::Config cfg;
//   cfg.Address = "chat.example.org";
//   cfg.Pin = pins.lookup(...);
//   cfg.Handler = [](const proto::Envelope& ev) { ... };   // event thread
//   auto conn = signal::Conn::Dial(ctx, cfg);
//   if (!conn.ok()) { signal::ErrCode(conn.error()) ... }
//   proto::Welcome welcome;
//   base::Error err = (*conn)->Request(ctx, "hello", hello, &welcome);
//   (*conn)->StartEvents();                 // events flow from now on
//   ...
//   (*conn)->Close();
//
// Replies are matched to requests by call number; every other server
// message is an event, handed to Handler one at a time, in arrival order,
// on the connection's own event thread, once StartEvents was called. A
// keep-alive sends "ping" every PingInterval and drops a server that stays
// silent longer than IdleTimeout. Every way of ending goes through one
// shutdown that fails all waiting requests with the same error (Err).
//
// Go and Send never block on the network: they queue an encoded message
// and fail with ErrQueueFull when the write queue is full. All methods are
// thread-safe. The handler must not wait for the reply of a request on the
// same connection (it would hold back the replies behind it).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/sync.h"
#include "base/timer.h"
#include "client/signal/cert.h"
#include "proto/messages.h"

namespace voxharbor::signal {

// Error values, tested by identity up the wrap chain.
extern const base::Error ErrClosed;          // "signaling connection closed"
extern const base::Error ErrRequestTimeout;  // "request timed out", as "<type>: request timed out"
extern const base::Error ErrQueueFull;       // "signaling write queue full"
extern const base::Error ErrServerStopped;   // "server stopped responding"
extern const base::Error ErrBadHandshake;    // "unexpected server handshake"
extern const base::Error ErrConnectionLost;  // "connection lost", as "connection lost: <cause>"
extern const base::Error ErrMessageTooBig;   // a server message over kMaxMessageSize, under ErrConnectionLost

// Dial stages, in the order a dial passes them; "login" is added by the
// caller for a failed hello request.
inline constexpr std::string_view kStageTCP = "tcp connect";
inline constexpr std::string_view kStageTLS = "tls handshake";
inline constexpr std::string_view kStageUpgrade = "websocket upgrade";
inline constexpr std::string_view kStageHello = "waiting for server hello";
inline constexpr std::string_view kStageLogin = "login";

// DialError: a failed connection attempt at a named stage. Text:
// "connect <address>: <stage>: <cause>". Status is the HTTP status of a
// refused upgrade, else 0. Unwraps to Err.
class DialError final : public base::ErrorBase {
 public:
  DialError(std::string address, std::string stage, int status, base::Error err)
      : Address(std::move(address)), Stage(std::move(stage)), Status(status), Err(std::move(err)) {}
  std::string Message() const override;
  std::vector<base::Error> Causes() const override { return {Err}; }

  std::string Address;
  std::string Stage;
  int Status = 0;
  base::Error Err;
};

// Handler receives every server event (on the event thread).
using Handler = std::function<void(const proto::Envelope&)>;

// Config: the settings of one connection. Zero or negative values take
// the defaults noted.
struct Config {
  std::string Address;    // as the user gave it; normalised by Dial
  std::string Pin;        // fingerprint pinned for the address; "" for none
  ::voxharbor::signal::Roots Roots;  // trusted roots for chain checks; null: the system's
  ::voxharbor::signal::Handler Handler;  // default: does nothing
  // Drained runs on the event thread each time Handler has returned and no
  // further event is queued: work that a burst of events needs only once
  // goes here. Default: none.
  std::function<void()> Drained;
  std::string UserAgent;  // "User-Agent" of the upgrade; "" sends none
  std::optional<base::Logger> Logger;  // default: the process's logger
  base::Duration RequestTimeout{};     // 5 s; also the wait for the server hello
  base::Duration PingInterval{};       // 5 s
  base::Duration IdleTimeout{};        // 3 x PingInterval
  int QueueSize = 0;                   // write queue, messages; 256
  int EventQueue = 0;                  // event queue, messages; 1024
  size_t EventBytes = 0;               // event queue, payload bytes; 64 MiB
  // Limits of single steps; fixed in production, shortened by tests.
  base::Duration ConnectTimeout{};  // one TCP connect attempt; 5 s
  base::Duration TLSTimeout{};      // the TLS handshake; 5 s
  base::Duration WriteTimeout{};    // one message write; 10 s
  base::Duration CloseTimeout{};    // the closing handshake of Close; 1 s
  base::Duration RetryDelay{};      // before the second connect attempt; 100 ms (third: 3x)

  // Defaults fills every zero value with its default.
  void Defaults();
};

// Defaults and limits of a connection.
inline constexpr base::Duration kDefaultRequestTimeout = std::chrono::seconds(5);
inline constexpr base::Duration kDefaultPingInterval = std::chrono::seconds(5);
inline constexpr int kDefaultQueueSize = 256;
inline constexpr int kDefaultEventQueue = 1024;
// Bytes of events held for a slow handler: 1024 events of up to 1 MiB
// each would let a server pin a gigabyte; past this budget the read loop
// waits as it does for a full queue (nothing is dropped).
inline constexpr size_t kDefaultEventBytes = size_t(64) << 20;
inline constexpr base::Duration kDefaultConnectTimeout = std::chrono::seconds(5);
inline constexpr base::Duration kDefaultTLSTimeout = std::chrono::seconds(5);
inline constexpr base::Duration kDefaultWriteTimeout = std::chrono::seconds(10);
inline constexpr base::Duration kDefaultCloseTimeout = std::chrono::seconds(1);
inline constexpr base::Duration kDefaultRetryDelay = std::chrono::milliseconds(100);
// The largest message a server may send; a larger one ends the link (1009).
inline constexpr size_t kMaxMessageSize = 1 << 20;

class Conn;

// Call: one request waiting for its reply. Finished exactly once, by the
// reply, its time-out, the caller giving up, or shutdown.
class Call {
 public:
  const std::string Type;  // the message type
  const uint32_t id;       // the call number; 0 for a call that never left

  Call(std::string type, uint32_t id) : Type(std::move(type)), id(id) {}

  // Done closes when the call is finished.
  const base::Signal& Done() const { return done_; }
  // Err waits for the call, then gives its error (null for "ok").
  base::Error Err() const;
  // Reply waits, then gives the reply envelope (empty unless "ok").
  const proto::Envelope& Reply() const;
  // Decode waits, then gives the error, or decodes the reply's "d" into
  // target (a missing "d" leaves target unchanged); a "d" that does not
  // fit gives "proto: decode ok: <cause>", as any wire decode error.
  template <class T>
  base::Error Decode(T& target) const {
    if (base::Error err = Err()) return err;
    return proto::Decode(Reply(), target);
  }

 private:
  friend class Conn;
  friend struct ConnImpl;
  // finish sets the outcome and closes done. REQUIRES: called once.
  void finish(proto::Envelope env, base::Error err);

  base::Signal done_;
  proto::Envelope env_;
  base::Error err_;
  base::Timer timer_;  // guarded by the connection's lock
};
using CallPtr = std::shared_ptr<Call>;

struct ConnImpl;

// Conn: see the file comment. Made only by Dial; never reopened.
class Conn {
 public:
  // Dial connects, checks the server's certificate and reads the server
  // hello. ctx bounds the whole dial. Errors: an ErrInvalidAddress error;
  // a CertChangedError, unwrapped; else a DialError.
  static base::Result<std::shared_ptr<Conn>> Dial(const base::ContextPtr& ctx, Config cfg);

  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Request sends t with body and waits for the reply or for ctx; on
  // success the reply's "d" is decoded into *reply when given. Errors:
  // those of Go, the server's Error, "<t>: request timed out", ctx's error,
  // the shutdown error, a decoding error. A reply that was already taken
  // for delivery wins over ctx ending.
  template <class Body, class Reply = std::nullptr_t>
  base::Error Request(const base::ContextPtr& ctx, std::string_view t, const Body& body,
                      Reply* reply = nullptr) {
    return finishRequest(ctx, Go(t, body), reply);
  }
  // Request without a payload.
  template <class Reply = std::nullptr_t>
  base::Error Request(const base::ContextPtr& ctx, std::string_view t, Reply* reply = nullptr) {
    return finishRequest(ctx, Go(t), reply);
  }

  // Go starts a request and returns its call at once.
  template <class Body>
  CallPtr Go(std::string_view t, const Body& body) {
    auto raw = base::json::Marshal(body);
    if (!raw.ok()) return goRaw(t, std::nullopt, raw.error());
    return goRaw(t, base::json::RawJSON{std::move(*raw)}, {});
  }
  CallPtr Go(std::string_view t) { return goRaw(t, std::nullopt, {}); }
  // GoRaw starts a request with an already encoded payload.
  CallPtr GoRaw(std::string_view t, const base::json::RawJSON& body) { return goRaw(t, body, {}); }

  // Send queues a message with call number 0 (no reply expected).
  template <class Body>
  base::Error Send(std::string_view t, const Body& body) {
    auto raw = base::json::Marshal(body);
    if (!raw.ok()) return raw.error();
    return sendRaw(t, base::json::RawJSON{std::move(*raw)});
  }
  base::Error Send(std::string_view t) { return sendRaw(t, std::nullopt); }

  // StartEvents lets queued and later events flow to the handler. Once.
  void StartEvents();
  // EventQueuePeak: the most events held for the handler at once so far.
  size_t EventQueuePeak() const;
  // Close shuts down gracefully with ErrClosed and returns once the network
  // side is closed (at most about CloseTimeout later). Idempotent.
  void Close();
  // Err: the shutdown error, null while open.
  base::Error Err() const;
  // Done closes when the event loop has ended (after shutdown, after the
  // read loop stopped and every queued event was handled or discarded).
  const base::Signal& Done() const;
  // Closing closes when shutdown begins.
  const base::Signal& Closing() const;
  // RTT: round trip of the last answered "ping"; 0 before the first.
  base::Duration RTT() const;

  // Fixed at dial time.
  const std::string& Address() const;
  const std::string& Host() const;
  proto::ServerHello ServerHello() const;
  const std::string& CertFP() const;
  const std::string& Verified() const;
  // RemoteAddr: the server's "ip:port" ("[v6]:port"); "" when unknown.
  const std::string& RemoteAddr() const;

  // SetLastCallNumberForTesting: the next call gets n + 1 (1 after
  // 4294967295). For tests of the wrap-around only.
  void SetLastCallNumberForTesting(uint32_t n);

  explicit Conn(std::shared_ptr<ConnImpl> impl);

 private:
  CallPtr goRaw(std::string_view t, std::optional<base::json::RawJSON> body, base::Error encodeErr);
  base::Error sendRaw(std::string_view t, std::optional<base::json::RawJSON> body);
  base::Error wait(const base::ContextPtr& ctx, const CallPtr& call);

  template <class Reply>
  base::Error finishRequest(const base::ContextPtr& ctx, const CallPtr& call, Reply* reply) {
    if (base::Error err = wait(ctx, call)) return err;
    if constexpr (!std::is_same_v<Reply, std::nullptr_t>) {
      if (reply) return call->Decode(*reply);
    }
    return {};
  }

  std::shared_ptr<ConnImpl> impl_;
};

}  // namespace voxharbor::signal

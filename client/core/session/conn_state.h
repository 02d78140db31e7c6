// The connection status the user interface shows, and the rules that turn
// a connection failure into it: whether to try again, after how long, and
// with which code and text.
//
//   auto [code, text] = core::Classify(err);   // "bad_password", "bad_password: wrong"
//   if (!core::Retryable(err)) ...             // ends the session
//   base::Duration d = core::ReconnectDelay(backoff, attempt, err);
//
// Everything here is pure and safe to call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "client/core/session/view_events.h"

namespace voxharbor::core {

// Connection status texts.
inline constexpr const char* kStatusDisconnected = "disconnected";
inline constexpr const char* kStatusConnecting = "connecting";
inline constexpr const char* kStatusConnected = "connected";
inline constexpr const char* kStatusReconnecting = "reconnecting";

// ConnectRequest: what Connect is asked for; also the remembered request of
// Reconnect and of the retry after a trusted certificate.
struct ConnectRequest {
  std::string Address;
  std::string Nick;
  std::string Password;    // left out when empty
  uint64_t Channel = 0;    // left out when 0
  std::string BookmarkID;  // "bookmarkId", left out when empty
  friend bool operator==(const ConnectRequest&, const ConnectRequest&) = default;
};

// ConnState: the "conn" member of the state. Every assignment replaces the
// whole record. Ended is shared: it is never changed after it is made.
struct ConnState {
  std::string Status = kStatusDisconnected;
  std::string Address;
  std::string Error;     // left out when empty
  std::string ErrCode;   // left out when empty
  int64_t Attempt = 0;   // left out when 0
  int64_t NextTry = 0;   // Unix ms, left out when 0
  bool MediaUp = false;  // always written
  std::string CertFP;    // "certFp", left out when empty
  std::string Verified;  // left out when empty
  int64_t MediaPort = 0;  // left out when 0
  std::shared_ptr<const EndInfo> Ended;  // left out when none

  friend bool operator==(const ConnState& a, const ConnState& b) {
    auto same = [](const auto& x, const auto& y) { return x == y || (x && y && *x == *y); };
    return a.Status == b.Status && a.Address == b.Address && a.Error == b.Error &&
           a.ErrCode == b.ErrCode && a.Attempt == b.Attempt && a.NextTry == b.NextTry &&
           a.MediaUp == b.MediaUp && a.CertFP == b.CertFP && a.Verified == b.Verified &&
           a.MediaPort == b.MediaPort && same(a.Ended, b.Ended);
  }
};

// CertPrompt: payload of the "cert" event after a refused changed
// certificate.
struct CertPrompt {
  std::string Address;
  std::string OldFP;  // "oldFp"
  std::string NewFP;  // "newFp"
};

// EndError: the error that ends a session on the server's word (a kick, a
// ban, a login elsewhere). Its text is msg.
class EndError final : public base::ErrorBase {
 public:
  EndError(std::string code, std::string msg, std::optional<EndInfo> info)
      : code(std::move(code)), msg(std::move(msg)), info(std::move(info)) {}
  std::string Message() const override { return msg; }
  std::string code;
  std::string msg;
  std::optional<EndInfo> info;
};

// Classify: the UI code and text of a failure ("" and "" for none).
std::pair<std::string, std::string> Classify(const base::Error& err);

// Retryable: whether a lost link is tried again after this failure.
bool Retryable(const base::Error& err);

// DefaultBackoff: 0.5 s for the first attempt, doubling up to 10 s from
// the sixth on.
base::Duration DefaultBackoff(int attempt);

// Jitter: d times a factor in [0.8, 1.2), cut to whole nanoseconds.
base::Duration Jitter(base::Duration d);

// RetryAfter: the server's "rate_limited" retry delay, at most 60 s; 0
// for every other error.
base::Duration RetryAfter(const base::Error& err);

inline constexpr base::Duration kMaxRetryAfter = std::chrono::seconds(60);

// ReconnectDelay: the larger of the jittered backoff and the server's
// retry delay.
base::Duration ReconnectDelay(const std::function<base::Duration(int)>& backoff, int attempt,
                              const base::Error& err);

void ToJSON(base::json::Writer& out, const ConnectRequest& v);
void FromJSON(base::json::Reader& in, ConnectRequest& v);
void ToJSON(base::json::Writer& out, const ConnState& v);
void ToJSON(base::json::Writer& out, const EndInfo& v);
void ToJSON(base::json::Writer& out, const CertPrompt& v);

}  // namespace voxharbor::core

/*
 * Turns a connection failure into what the user interface shows and into the decision whether and
 * when to try again. Classify and Retryable search the same error for the same types, one for a
 * code and text, the other for a yes or no, so a new error type needs a place in both.
 * ReconnectDelay joins the backoff, its jitter and the server's own delay into one wait. The rest
 * writes the records as JSON and reads a connect request back.
 */
#include "client/core/session/conn_state.h"

#include <array>
#include <random>
#include <string_view>

#include "client/signal/address.h"
#include "client/signal/cert.h"
#include "client/signal/errcode.h"
#include "proto/messages.h"

namespace voxharbor::core {

namespace {

using namespace std::chrono_literals;

// Server refusals that no retry can change.
constexpr std::array<std::string_view, 8> kFinalCodes = {
    proto::kCodeBanned,    proto::kCodeInvalid,    proto::kCodeReplaced,   proto::kCodeForbidden,
    proto::kCodeAuthFailed, proto::kCodeBadRequest, proto::kCodeBadPassword,
    proto::kCodeUnsupportedVersion};

bool finalCode(std::string_view code) {
  for (std::string_view c : kFinalCodes) {
    if (c == code) return true;
  }
  return false;
}

}  // namespace

// The text is that of the error found inside, so a context added by base::Wrap is dropped. The
// last line, for errors of no type named here, keeps the whole message, and its code can be empty.
std::pair<std::string, std::string> Classify(const base::Error& err) {
  if (!err) return {};
  // A server refusal is recognised before every other kind.
  if (const auto* e = base::As<proto::Error>(err)) return {e->Code, e->Message()};
  if (const auto* e = base::As<signal::CertChangedError>(err)) return {"cert_changed", e->Message()};
  if (const auto* e = base::As<EndError>(err)) return {e->code, e->msg};
  return {signal::ErrCode(err), err.Message()};
}

// Retrying is the default: a server code missing from kFinalCodes and an error of no type named
// here both give true.
bool Retryable(const base::Error& err) {
  if (const auto* e = base::As<proto::Error>(err)) return !finalCode(e->Code);
  if (base::As<signal::CertChangedError>(err) || base::As<EndError>(err)) return false;
  if (base::Is(err, signal::ErrInvalidAddress)) return false;
  return true;
}

base::Duration DefaultBackoff(int attempt) {
  if (attempt <= 1) return 500ms;
  if (attempt >= 6) return 10s;
  // The two checks above keep the shift between 1 and 4. Attempt 3 gives 500 ms * 4 = 2 s.
  return 500ms * (1 << (attempt - 1));  // 1 s, 2 s, 4 s, 8 s
}

base::Duration Jitter(base::Duration d) {
  // A plain generator: the spread only keeps clients from retrying in
  // step, it guards nothing.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  const double u = double(gen() >> 11) * 0x1.0p-53;  // 53 random bits in [0, 1)
  // With u = 0.25 the factor is 0.9, so 500 ms becomes 450 ms.
  return base::Duration(int64_t(double(d.count()) * (0.8 + 0.4 * u)));
}

base::Duration RetryAfter(const base::Error& err) {
  const auto* e = base::As<proto::Error>(err);
  // A zero or negative delay counts as none.
  if (!e || e->Code != proto::kCodeRateLimited || e->RetryAfterMs <= 0) return {};
  // Compared in milliseconds so that a huge value cannot overflow.
  if (e->RetryAfterMs >= std::chrono::duration_cast<std::chrono::milliseconds>(kMaxRetryAfter).count()) {
    return kMaxRetryAfter;
  }
  return std::chrono::milliseconds(e->RetryAfterMs);
}

base::Duration ReconnectDelay(const std::function<base::Duration(int)>& backoff, int attempt,
                              const base::Error& err) {
  base::Duration d = Jitter(backoff ? backoff(attempt) : DefaultBackoff(attempt));
  // The server's delay is compared after the jitter, so the spread cannot shorten it: a backoff
  // near 1 s and a delay of 3000 ms give 3 s.
  return std::max(d, RetryAfter(err));
}

namespace {
// One member list serves both directions: IO is the object writer or reader, and T is const when
// writing. A member added here is written and read alike.
template <class IO, class T>
void describeRequest(IO& io, T& v) {
  io.Field("address", v.Address)
      .Field("nick", v.Nick)
      .FieldOmitEmpty("password", v.Password)
      .FieldOmitEmpty("channel", v.Channel)
      .FieldOmitEmpty("bookmarkId", v.BookmarkID);
}
}  // namespace

void ToJSON(base::json::Writer& out, const ConnectRequest& v) {
  base::json::ObjectWriter w(out);
  describeRequest(w, v);
}
void FromJSON(base::json::Reader& in, ConnectRequest& v) {
  base::json::ObjectReader r(in, "ConnectRequest");
  describeRequest(r, v);
}

void ToJSON(base::json::Writer& out, const EndInfo& v) {
  base::json::ObjectWriter w(out);
  w.Field("reason", v.Reason)
      .FieldOmitEmpty("by", v.By)
      .FieldOmitEmpty("message", v.Message)
      .FieldOmitEmpty("expires", v.Expires);
}

void ToJSON(base::json::Writer& out, const ConnState& v) {
  base::json::ObjectWriter w(out);
  w.Field("status", v.Status)
      .Field("address", v.Address)
      .FieldOmitEmpty("error", v.Error)
      .FieldOmitEmpty("errCode", v.ErrCode)
      .FieldOmitEmpty("attempt", v.Attempt)
      .FieldOmitEmpty("nextTry", v.NextTry)
      .Field("mediaUp", v.MediaUp)
      .FieldOmitEmpty("certFp", v.CertFP)
      .FieldOmitEmpty("verified", v.Verified)
      .FieldOmitEmpty("mediaPort", v.MediaPort);
  // Ended is a pointer and is followed only when set.
  if (v.Ended) w.Field("ended", *v.Ended);
}

void ToJSON(base::json::Writer& out, const CertPrompt& v) {
  base::json::ObjectWriter w(out);
  w.Field("address", v.Address).Field("oldFp", v.OldFP).Field("newFp", v.NewFP);
}

}  // namespace voxharbor::core

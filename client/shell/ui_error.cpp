/*
 * Turns an error chain into the code, message and optional extras that the page receives as JSON.
 * ToUIError fills in a fallback and then tries its tests one by one, returning at the first match,
 * so the order of the tests decides the code when a chain holds several known errors. ConnLost
 * supplies the dropped-link test, and MarshalError hands the finished struct to the JSON writer.
 * Errors built by the two Err functions here are server-style, so they pass through ToUIError with
 * their own code.
 */
#include "client/shell/ui_error.h"

#include <utility>
#include <vector>

#include "base/context.h"
#include "base/files.h"
#include "client/core/chat/chat_errors.h"
#include "client/core/chat/outbox.h"
#include "client/core/client.h"
#include "client/core/files/avatar_errors.h"
#include "client/core/hotkeys/hotkeys.h"
#include "client/core/screen/screen.h"
#include "client/hotkey/binding.h"
#include "client/signal/address.h"
#include "client/signal/cert.h"
#include "client/signal/conn.h"
#include "client/signal/errcode.h"
#include "proto/messages.h"

namespace voxharbor::shell {

const base::Error kErrLinksOnly = base::NewError("only http and https links can be opened");

base::Error ErrNotSupported(const std::string& what) {
  return proto::NewError(std::string(proto::kCodeNotSupported),
                         what + " is not supported on this system");
}

base::Error ErrUnavailable(const std::string& code, const std::string& msg) {
  return proto::NewError(code, msg);
}

void ToJSON(base::json::Writer& out, const UIError& e) {
  base::json::ObjectWriter w(out);
  // Code and message are written even when empty; the other three fields appear only when set, so
  // a plain refusal is just {"code":"forbidden","msg":"no"}.
  w.Field("code", e.Code)
      .Field("msg", e.Message)
      .FieldOmitEmpty("retryAfterMs", e.RetryAfterMs)
      .FieldOmitEmpty("oldFp", e.OldFP)
      .FieldOmitEmpty("newFp", e.NewFP);
}

bool ConnLost(const base::Error& err) {
  // This test has to come first: a dial that failed while reading can wrap ErrConnectionLost, and
  // would otherwise be reported as "not_connected" instead of by its connect code.
  if (base::As<signal::DialError>(err)) return false;
  return base::Is(err, signal::ErrConnectionLost) || base::Is(err, signal::ErrServerStopped) ||
         base::Is(err, signal::ErrClosed);
}

namespace {

// The fixed errors and their codes, in rule order (after the two kinds
// with data and before the connection rules).
struct FixedRule {
  const base::Error* err;
  const char* code;
};

}  // namespace

UIError ToUIError(const base::Error& err) {
  UIError u;
  u.Code = "error";
  // Taken from the whole chain before any rule runs. Later rules change the code and leave this
  // text alone, except the server-style rule, which replaces it with the server's own message.
  u.Message = err.Message();
  if (const auto* se = base::As<proto::Error>(err)) {
    u.Code = se->Code;
    u.Message = se->Msg;
    u.RetryAfterMs = se->RetryAfterMs;
    return u;
  }
  if (const auto* cc = base::As<signal::CertChangedError>(err)) {
    u.Code = "cert_changed";
    u.OldFP = cc->OldFP;
    u.NewFP = cc->NewFP;
    return u;
  }
  // A send of unknown outcome also wraps why it failed (often a lost
  // link): it is "unconfirmed", not "not_connected".
  if (base::Is(err, core::kErrNotConfirmed)) {
    u.Code = "unconfirmed";
    return u;
  }
  if (base::Is(err, core::kErrNotConnected) || ConnLost(err)) {
    u.Code = "not_connected";
    return u;
  }
  // Row order matters when a chain holds two of these: image too large joined with file too large
  // gives "image_too_large", because that row comes first. Different errors may share one code.
  static const FixedRule kFixed[] = {
      {&core::kErrNoPrevious, "no_server"},
      {&core::kErrShutDown, "shutdown"},
      {&hotkey::kErrCaptureCanceled, "hotkey_canceled"},
      {&hotkey::kErrLeftClickAlone, "hotkey_left_click"},
      {&core::kErrNoKeyInTime, "hotkey_timeout"},
      {&core::kErrHotkeysUnavailable, "hotkeys_unavailable"},
      {&hotkey::kErrHotkeysUnsupported, "hotkeys_unavailable"},
      {&core::kErrNotImage, "image_invalid"},
      {&core::kErrImageTooLarge, "image_too_large"},
      {&base::kErrFileTooLarge, "file_too_large"},
      {&core::kErrScreenUnavailable, "screen_unavailable"},
      {&core::kErrScreenUnsupported, "screen_unsupported"},
      {&core::kErrScreenNotSupported, "screen_unsupported"},
      {&core::kErrTooManyShares, "too_many_shares"},
      {&core::kErrShareNotFound, "not_found"},
      {&base::kErrCanceled, "canceled"},
      {&screen::kErrCanceled, "canceled"},  // the portal's dialog was closed
  };
  for (const FixedRule& r : kFixed) {
    if (base::Is(err, *r.err)) {
      u.Code = r.code;
      return u;
    }
  }
  // An empty code means that no connect rule matched, so the search goes on below.
  if (std::string code = signal::ErrCode(err); !code.empty()) {
    u.Code = code;
    return u;
  }
  if (base::Is(err, signal::ErrRequestTimeout) || base::Is(err, base::kErrDeadlineExceeded)) {
    u.Code = "timeout";
    return u;
  }
  if (base::Is(err, signal::ErrInvalidAddress)) {
    u.Code = "bad_address";
    return u;
  }
  return u;
}

std::string MarshalError(const base::Error& err) {
  // If marshalling fails, the caller still gets valid JSON, the literal null.
  return base::json::Marshal(ToUIError(err)).value_or("null");
}

}  // namespace voxharbor::shell

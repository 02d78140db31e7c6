// UIError and MarshalError: how every failed operation reaches the page.
//
//   std::string text = MarshalError(err);   // {"code":"not_connected","msg":"..."}
//
// The code starts as "error" and the message as the error's full text;
// the first matching rule, tried on the whole wrap chain, sets the code: a
// server-style error keeps its own code, message and retry delay; a
// changed certificate gives "cert_changed" with both fingerprints; a chat
// send of unknown outcome "unconfirmed" (whatever it wraps); then the
// fixed errors of the core, hotkeys, images, files and screen sharing; a
// link that dropped ("connection lost", "server stopped responding",
// "signaling connection closed", with no failed dial in the chain) gives
// "not_connected" before the connect codes are looked at.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace voxharbor::shell {

struct UIError {
  std::string Code;
  std::string Message;
  int64_t RetryAfterMs = 0;  // left out when 0
  std::string OldFP;         // left out when empty
  std::string NewFP;         // left out when empty
};

void ToJSON(base::json::Writer& out, const UIError& e);

// ToUIError applies the rules to err (REQUIRES: err is not null).
UIError ToUIError(const base::Error& err);

// MarshalError is the JSON text of ToUIError(err).
std::string MarshalError(const base::Error& err);

// ConnLost: no failed dial in the chain, and the link dropped.
bool ConnLost(const base::Error& err);

// Errors that the shell itself makes.
// kErrLinksOnly: "only http and https links can be opened".
extern const base::Error kErrLinksOnly;
// ErrNotSupported: a server-style error {"not_supported", what + " is not
// supported on this system"}.
base::Error ErrNotSupported(const std::string& what);
// ErrUnavailable: a server-style error for an operation whose back end is
// not part of this build yet (codes "not_connected", "screen_unsupported",
// "hotkeys_unavailable"), so the page shows it as that condition.
base::Error ErrUnavailable(const std::string& code, const std::string& msg);

}  // namespace voxharbor::shell

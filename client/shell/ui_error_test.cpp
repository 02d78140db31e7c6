/*
 * Checks which code ToUIError picks for each kind of error and what JSON text MarshalError
 * produces. The first test runs a table of errors, many of them wrapped or joined, so that both
 * the lookup through a chain and the order of the rules are pinned down. The second compares
 * complete JSON strings and the fields of a changed certificate.
 */
#include "client/shell/ui_error.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/files.h"
#include "client/core/chat/chat_errors.h"
#include "client/core/chat/outbox.h"
#include "client/core/client.h"
#include "client/core/files/avatar_errors.h"
#include "client/core/hotkeys/hotkeys.h"
#include "client/core/screen/screen.h"
#include "client/hotkey/binding.h"
#include "client/screen/backend.h"
#include "client/signal/address.h"
#include "client/signal/cert.h"
#include "client/signal/conn.h"
#include "client/signal/neterror.h"
#include "proto/messages.h"

namespace voxharbor::shell {
namespace {

// The joined rows are the ones that guard rule order: each holds two errors that would give
// different codes alone, and expects the code of the earlier rule. Moving a rule in ToUIError
// should make one of them fail.
TEST(MarshalError, RulesInOrder) {
  // A failed dial whose cause is a lost connection, so that both kinds are found in one chain. It
  // stays out of the table because its exact connect code is not what is being tested.
  base::Error dial = base::MakeError<signal::DialError>(
      "chat.example.org:443", std::string(signal::kStageTLS), 0,
      base::Wrap("read", signal::ErrConnectionLost));
  struct Row {
    const char* name;
    base::Error err;
    const char* code;
  };
  // Wrapped rows such as "user.info" around kErrNotConnected show that a match does not depend on
  // the error being outermost. The last row matches no rule and must keep the fallback code
  // "error".
  const Row rows[] = {
      {"server error keeps its code", proto::NewError("rate_limited", "slow down", 1500), "rate_limited"},
      {"server error before the wrapped connection loss",
       base::Join({proto::NewError("invalid", "bad"), signal::ErrConnectionLost}), "invalid"},
      {"server error before not confirmed",
       base::Join({core::kErrNotConfirmed, proto::NewError("rate_limited", "slow down")}),
       "rate_limited"},
      {"not confirmed before the dropped link",
       base::Join({core::kErrNotConfirmed, base::Wrap("chat.send", signal::ErrConnectionLost)}),
       "unconfirmed"},
      {"send in doubt before its lost link",
       core::NotConfirmed(base::Wrap("connection lost", signal::ErrConnectionLost)), "unconfirmed"},
      {"not connected", base::Wrap("user.info", core::kErrNotConnected), "not_connected"},
      {"dropped link", base::Wrap("connection lost", signal::ErrConnectionLost), "not_connected"},
      {"no previous server", core::kErrNoPrevious, "no_server"},
      {"server stopped", signal::ErrServerStopped, "not_connected"},
      {"closed", base::Wrap("send", signal::ErrClosed), "not_connected"},
      {"shut down", core::kErrShutDown, "shutdown"},
      {"capture canceled", hotkey::kErrCaptureCanceled, "hotkey_canceled"},
      {"left click", hotkey::kErrLeftClickAlone, "hotkey_left_click"},
      {"no key", core::kErrNoKeyInTime, "hotkey_timeout"},
      {"hotkeys unavailable", core::kErrHotkeysUnavailable, "hotkeys_unavailable"},
      {"hotkeys unsupported", hotkey::kErrHotkeysUnsupported, "hotkeys_unavailable"},
      {"not an image", base::Wrap("avatar", core::kErrNotImage), "image_invalid"},
      {"image too large",
       base::WrapText("image too large (17 MiB, max 16 MiB)", core::kErrImageTooLarge),
       "image_too_large"},
      {"image too large before file too large",
       base::Join({core::kErrImageTooLarge, base::kErrFileTooLarge}), "image_too_large"},
      {"file too large", base::Wrap("read", base::kErrFileTooLarge), "file_too_large"},
      {"screen unavailable", core::kErrScreenUnavailable, "screen_unavailable"},
      {"screen unsupported", core::kErrScreenUnsupported, "screen_unsupported"},
      {"screen not supported", core::kErrScreenNotSupported, "screen_unsupported"},
      {"too many shares", core::kErrTooManyShares, "too_many_shares"},
      {"share not found", core::kErrShareNotFound, "not_found"},
      {"canceled context", base::kErrCanceled, "canceled"},
      {"portal dialog canceled", base::Wrap("screen share", screen::kErrCanceled), "canceled"},
      {"request timeout", base::Wrap("chat.send", signal::ErrRequestTimeout), "timeout"},
      {"deadline", base::kErrDeadlineExceeded, "timeout"},
      {"bad address", base::Wrap("x", signal::ErrInvalidAddress), "bad_address"},
      {"plain error", base::NewError("invalid channel"), "error"},
  };
  for (const Row& r : rows) {
    // The row's name is printed on failure, since the loop gives each row the same source line.
    EXPECT_EQ(ToUIError(r.err).Code, r.code) << r.name;
  }
  // A failed dial keeps its connect code even though "connection lost" is
  // wrapped inside it.
  EXPECT_FALSE(ConnLost(dial));
  // Only the wrong answer is excluded here; the connect code itself is left open.
  EXPECT_NE(ToUIError(dial).Code, "not_connected");
}

TEST(MarshalError, Texts) {
  // A non-zero delay must appear as a number under "retryAfterMs", after the code and the message.
  EXPECT_EQ(MarshalError(proto::NewError("rate_limited", "slow down", 1500)),
            R"({"code":"rate_limited","msg":"slow down","retryAfterMs":1500})");
  // No delay is given here, so the key must be missing altogether rather than written as 0.
  EXPECT_EQ(MarshalError(proto::NewError("forbidden", "no")), R"({"code":"forbidden","msg":"no"})");
  EXPECT_EQ(MarshalError(base::NewError("invalid channel")),
            R"({"code":"error","msg":"invalid channel"})");
  // The two fingerprints use different letters, so that swapping the old and the new one would be
  // noticed.
  base::Error cc = base::MakeError<signal::CertChangedError>("a:443", std::string(64, 'a'),
                                                             std::string(64, 'b'));
  UIError u = ToUIError(cc);
  EXPECT_EQ(u.Code, "cert_changed");
  // The certificate rule sets the code and fingerprints but must leave the full error text in
  // place.
  EXPECT_EQ(u.Message, cc.Message());
  EXPECT_EQ(u.OldFP, std::string(64, 'a'));
  EXPECT_EQ(u.NewFP, std::string(64, 'b'));
  // Covers the path from ErrNotSupported through the server-style rule: the code survives and the
  // sentence is completed around the given words.
  EXPECT_EQ(MarshalError(ErrNotSupported("changing the firewall")),
            R"({"code":"not_supported","msg":"changing the firewall is not supported on this system"})");
}

}  // namespace
}  // namespace voxharbor::shell

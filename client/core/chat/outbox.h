// Outbox: a session's chat sends whose outcome is still open, and the
// rules by which they are resent and given up. A send that timed out or
// whose link was lost may or may not have reached the server; the server
// drops repeats of a nonce it has seen ("chatnonce1"), so the entry is
// sent again with the same nonce until the server confirms or refuses it,
// or it expires.
//
//   PendingPtr p = box.Admit(req, key, now);    // null: no entry for this send
//   ... first attempt fails in doubt ...
//   box.FirstDone(p, err, link, now, delay);    // kDoubt: the loop resends it
//   ResendStep step = box.Next(now, live, link, linkChatNonce, gone);
//
// The outbox keeps no lock of its own: it lives in the session record and
// is guarded by the client lock. It never sends; Chat (chat.h) does, with
// the lock released, and books each outcome back here. Entries are matched by
// identity (PendingPtr), never by position.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "client/core/chat/chat_errors.h"
#include "proto/messages.h"

namespace voxharbor::core {

struct Link;

inline constexpr std::size_t kOutboxEntries = 32;
inline constexpr base::Duration kDefaultResendDelay = std::chrono::seconds(10);
inline constexpr base::Duration kSendLifetime = std::chrono::seconds(540);
inline constexpr int kSendAttempts = 4;  // the first and three resends
inline constexpr base::Duration kRateLimitMin = std::chrono::milliseconds(1);
inline constexpr base::Duration kRateLimitMax = std::chrono::seconds(60);

// NotConfirmed wraps cause as "not confirmed by the server yet: <cause>";
// both stay reachable by Is and As.
base::Error NotConfirmed(base::Error cause);

// UnknownOutcome: the error leaves open whether the server got the
// request (a time-out, a lost, stopped or closed connection).
bool UnknownOutcome(const base::Error& err);

// ReactionError: the result of a reaction as the caller sees it: a
// doubtful end wrapped by NotConfirmed, except a closed connection, which
// never sent it; reactions are not resent.
base::Error ReactionError(base::Error err);

// IsCancel: the error is the end of a context.
bool IsCancel(const base::Error& err);

// PendingSend: one outbox entry.
struct PendingSend {
  proto::ChatSend req;        // as sent, with its nonce
  std::string key;            // chat key of the target
  base::MonoTime since{};     // when SendChat made it
  int tries = 1;              // attempts made
  bool busy = false;          // a "chat.send" with it is in flight
  std::weak_ptr<Link> failedOn;  // the link of the last doubtful or limited attempt
  base::MonoTime retryAt{};   // no attempt on failedOn before this
  base::Error lastErr;
  std::optional<proto::ChatMessage> confirmed;  // set when the echo settled it
};
using PendingPtr = std::shared_ptr<PendingSend>;

// ChatUnsent: the payload of "chat:unsent", a send given up.
struct ChatUnsent {
  std::string chatKey;
  std::string nonce;
  std::string code;
  std::string error;
  bool maybeSent = false;  // left out when false
};
void ToJSON(base::json::Writer& out, const ChatUnsent& v);

// MakeUnsent reports an entry: its code is the server's code, else
// "not_connected" for "not connected", a context's end or a connection
// that ended, else "timeout";
// no error (expired before any attempt failed) reads as a time-out.
ChatUnsent MakeUnsent(const PendingSend& p, base::Error err, bool maybeSent);

// FirstOutcome: what SendChat does after its own attempt.
enum class FirstOutcome {
  kReply,      // the reply (or the echo that settled it) is the result
  kConfirmed,  // the attempt failed but the echo settled it: its message is the result
  kDoubt,      // in doubt: the entry waits for a resend; return NotConfirmed(err)
  kFailed,     // a definite failure: return err unchanged
};

// ResendStep: what the resend loop does next.
struct ResendStep {
  PendingPtr send;                    // send this now on link
  std::shared_ptr<Link> link;
  std::optional<base::Duration> wait;  // else wait this long (or for a link)
  bool done() const { return !send && !wait; }
};

class Outbox {
 public:
  // Admit appends a busy entry for req unless one with its nonce exists or
  // 32 are present; null when none was made.
  PendingPtr Admit(const proto::ChatSend& req, std::string key, base::MonoTime now);

  // FirstDone books SendChat's own attempt (err null: the reply came).
  FirstOutcome FirstDone(const PendingPtr& p, const base::Error& err,
                         const std::shared_ptr<Link>& link, base::MonoTime now, base::Duration delay);

  // Confirm settles the entry with the nonce of an own message that
  // arrived; true when the user interface must be told (the entry was
  // not the first attempt still in flight).
  bool Confirm(const proto::ChatMessage& m);

  // Next drops and reports (into gone) the idle entries that are over: all
  // of them when the session is not live; else those 540 s old, tried 4
  // times, or on a link without "chatnonce1". Then picks the first idle
  // entry to send on link, or says how long to wait.
  ResendStep Next(base::MonoTime now, bool live, const std::shared_ptr<Link>& link,
                  bool linkChatNonce, std::vector<ChatUnsent>& gone);

  // ResendOutcome: how the loop handles one resend's result.
  struct ResendOutcome {
    bool handleReply = false;  // pass the reply on as an own message, then Remove
    std::optional<ChatUnsent> unsent;
  };
  // Resent books a resend's result (err null: the reply came).
  ResendOutcome Resent(const PendingPtr& p, const base::Error& err, const std::shared_ptr<Link>& link,
                       base::MonoTime now, bool live, base::Duration delay);

  bool Has(std::string_view nonce) const;
  std::size_t Size() const { return q_.size(); }
  const std::vector<PendingPtr>& Entries() const { return q_; }
  void Remove(const PendingPtr& p);

  bool running = false;  // the session's resend loop exists

 private:
  std::vector<PendingPtr> q_;
};

}  // namespace voxharbor::core

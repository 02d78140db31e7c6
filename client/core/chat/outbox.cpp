/*
 * Tracks chat sends from the first attempt to a final outcome, judging by the kind of error, the
 * age of the entry and the link it failed on. Admit and FirstDone frame the first attempt; after
 * that Next hands out one idle entry at a time and Resent books its result. Confirm can step in
 * between and take an entry out of the queue, leaving the message in the shared record for whoever
 * still holds the pointer. An entry marked busy stays queued until its attempt is booked or it is
 * confirmed or removed.
 */
#include "client/core/chat/outbox.h"

#include <algorithm>

#include "base/context.h"
#include "base/json.h"
#include "client/core/errors.h"
#include "client/core/session/server_times.h"
#include "client/signal/conn.h"

namespace voxharbor::core {

namespace {

// BothError: "%w: %w", an error that wraps two.
class BothError final : public base::ErrorBase {
 public:
  BothError(base::Error a, base::Error b) : a_(std::move(a)), b_(std::move(b)) {}
  std::string Message() const override { return a_.Message() + ": " + b_.Message(); }
  // Exposes both errors, so a check with Is finds the outer or the inner one.
  std::vector<base::Error> Causes() const override { return {a_, b_}; }

 private:
  base::Error a_, b_;
};

// Compares ownership instead of addresses, which works even after the old link is gone. A weak
// pointer that was never set differs from any real link.
bool sameLink(const std::weak_ptr<Link>& a, const std::shared_ptr<Link>& b) {
  return b && !a.owner_before(b) && !b.owner_before(a);
}

// lostLink: the connection ended under the request. Reported like "not
// connected", as the page shows a closed connection everywhere else.
bool lostLink(const base::Error& err) {
  return base::Is(err, signal::ErrClosed) || base::Is(err, signal::ErrConnectionLost) ||
         base::Is(err, signal::ErrServerStopped);
}

base::Duration rateLimitWait(const proto::Error& e) { return RateLimitWait(e.RetryAfterMs); }

}  // namespace

base::Error NotConfirmed(base::Error cause) {
  return base::MakeError<BothError>(kErrNotConfirmed, std::move(cause));
}

bool UnknownOutcome(const base::Error& err) {
  return base::Is(err, signal::ErrRequestTimeout) || base::Is(err, signal::ErrConnectionLost) ||
         base::Is(err, signal::ErrServerStopped) || base::Is(err, signal::ErrClosed);
}

base::Error ReactionError(base::Error err) {
  // UnknownOutcome also covers ErrClosed, so that case has to be taken out again here.
  if (err && UnknownOutcome(err) && !base::Is(err, signal::ErrClosed)) return NotConfirmed(std::move(err));
  return err;
}

bool IsCancel(const base::Error& err) {
  return base::Is(err, base::kErrCanceled) || base::Is(err, base::kErrDeadlineExceeded);
}

void ToJSON(base::json::Writer& out, const ChatUnsent& v) {
  base::json::ObjectWriter w(out);
  w.Field("chatKey", v.chatKey)
      .Field("nonce", v.nonce)
      .Field("code", v.code)
      .Field("error", v.error)
      .FieldOmitEmpty("maybeSent", v.maybeSent);
}

ChatUnsent MakeUnsent(const PendingSend& p, base::Error err, bool maybeSent) {
  if (!err) err = base::Wrap(proto::kTypeChatSend, signal::ErrRequestTimeout);
  ChatUnsent u;
  u.chatKey = p.key;
  u.nonce = p.req.Nonce;
  // The server's own code is looked for first; an error that fits none of the branches also ends
  // as "timeout".
  if (const auto* se = base::As<proto::Error>(err)) {
    u.code = se->Code;
  } else if (base::Is(err, kErrNotConnected) || IsCancel(err) || lostLink(err)) {
    u.code = "not_connected";
  } else {
    u.code = "timeout";
  }
  u.error = err.Message();
  u.maybeSent = maybeSent;
  return u;
}

PendingPtr Outbox::Admit(const proto::ChatSend& req, std::string key, base::MonoTime now) {
  if (Has(req.Nonce) || q_.size() >= kOutboxEntries) return nullptr;
  auto p = std::make_shared<PendingSend>();
  p->req = req;
  p->key = std::move(key);
  p->since = now;
  // Counts the attempt the caller is about to make; busy keeps Next from sending the same entry
  // alongside it.
  p->tries = 1;
  p->busy = true;
  q_.push_back(p);
  return p;
}

FirstOutcome Outbox::FirstDone(const PendingPtr& p, const base::Error& err,
                               const std::shared_ptr<Link>& link, base::MonoTime now,
                               base::Duration delay) {
  p->busy = false;
  // Confirm has already taken the entry out of the queue, so the late error must not schedule a
  // resend.
  if (err && p->confirmed) return FirstOutcome::kConfirmed;
  if (err && (UnknownOutcome(err) || IsCancel(err))) {
    p->failedOn = link;
    p->retryAt = base::AddSaturated(now, delay);
    p->lastErr = err;
    return FirstOutcome::kDoubt;
  }
  // Removes nothing if the echo came first. A server error such as a rate limit also ends here:
  // only resends wait it out.
  Remove(p);
  return err ? FirstOutcome::kFailed : FirstOutcome::kReply;
}

bool Outbox::Confirm(const proto::ChatMessage& m) {
  auto it = std::find_if(q_.begin(), q_.end(),
                         [&](const PendingPtr& p) { return p->req.Nonce == m.Nonce; });
  if (it == q_.end()) return false;
  // Copies the pointer before the erase, which would otherwise leave the iterator invalid and
  // might free the record.
  PendingPtr p = *it;
  q_.erase(it);
  p->confirmed = m;
  // False only for busy with tries at 1, where the first caller picks the message up itself; an
  // idle entry or a running resend gives true.
  return !p->busy || p->tries > 1;
}

ResendStep Outbox::Next(base::MonoTime now, bool live, const std::shared_ptr<Link>& link,
                        bool linkChatNonce, std::vector<ChatUnsent>& gone) {
  std::vector<PendingPtr> keep;
  keep.reserve(q_.size());
  for (PendingPtr& p : q_) {
    if (p->busy) {
      keep.push_back(std::move(p));
    } else if (!live) {
      gone.push_back(MakeUnsent(*p, kErrNotConnected, true));
    } else if (now - p->since >= kSendLifetime || p->tries >= kSendAttempts ||
               (link && !linkChatNonce)) {
      gone.push_back(MakeUnsent(*p, p->lastErr, true));
    } else {
      keep.push_back(std::move(p));
    }
  }
  q_ = std::move(keep);
  ResendStep step;
  if (!live) return step;
  auto it = std::find_if(q_.begin(), q_.end(), [](const PendingPtr& p) { return !p->busy; });
  if (it == q_.end()) return step;
  PendingPtr& p = *it;
  // A different link may be used at once; retryAt holds back only the link of the last failure.
  if (link && (!sameLink(p->failedOn, link) || now >= p->retryAt)) {
    p->busy = true;
    ++p->tries;
    step.send = p;
    step.link = link;
    return step;
  }
  // With since at 0 s, now at 100 s and retryAt at 110 s, expiry is 440 s away and the retry 10 s,
  // so the wait is 10 s. Without a link it stays 440 s.
  base::Duration wait = p->since + kSendLifetime - now;
  if (link) wait = std::min(wait, p->retryAt - now);
  step.wait = std::max(wait, base::Duration::zero());
  return step;
}

Outbox::ResendOutcome Outbox::Resent(const PendingPtr& p, const base::Error& err,
                                     const std::shared_ptr<Link>& link, base::MonoTime now, bool live,
                                     base::Duration delay) {
  ResendOutcome out;
  p->busy = false;
  // Already settled by the echo, for which Confirm returned true, so nothing is left to report.
  if (err && p->confirmed) return out;
  if (!err) {
    // The entry stays until the caller has passed the reply on: the
    // confirmation then finds it and tells the page, also when a history
    // page cached the message meanwhile.
    out.handleReply = true;
    return out;
  }
  if (const auto* se = base::As<proto::Error>(err)) {
    if (se->Code == proto::kCodeRateLimited) {
      // The limited attempt still counts in tries, so a fourth one is given up by Next instead of
      // waiting again.
      p->retryAt = base::AddSaturated(now, rateLimitWait(*se));
      p->failedOn = link;
      p->lastErr = err;
      return out;
    }
    Remove(p);
    // The server answered with a refusal, so maybeSent is false, unlike in the doubtful cases.
    out.unsent = MakeUnsent(*p, err, false);
    return out;
  }
  if (UnknownOutcome(err) && live) {
    p->retryAt = base::AddSaturated(now, delay);
    p->failedOn = link;
    p->lastErr = err;
    return out;
  }
  Remove(p);
  // Once the session is over, "not connected" replaces the actual error, while maybeSent stays
  // true.
  out.unsent = MakeUnsent(*p, live ? err : kErrNotConnected, true);
  return out;
}

bool Outbox::Has(std::string_view nonce) const {
  return std::any_of(q_.begin(), q_.end(), [&](const PendingPtr& p) { return p->req.Nonce == nonce; });
}

// Compares pointers, not nonces; an entry that is already gone is no error.
void Outbox::Remove(const PendingPtr& p) { std::erase(q_, p); }

}  // namespace voxharbor::core

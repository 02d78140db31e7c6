// Chat's sending: Send with its checks, the outbox entry of a send whose
// outcome is open, and the session's resend loop that sends such entries
// again (same nonce) until the server confirms or refuses them or they
// expire.
#include <algorithm>
#include <memory>

#include "base/random.h"
#include "base/text.h"
#include "base/timer.h"
#include "client/core/chat/chat.h"
#include "client/core/chat/chat_rules.h"

namespace voxharbor::core {

namespace {

constexpr int64_t kDefaultChatLen = 4000;  // when the server names no limit

void queueUnsent(Effects& fx, const ChatUnsent& u) {
  base::Result<base::json::Json> tree = base::json::Encode(u);
  if (tree.ok()) fx.emit("chat:unsent", std::move(*tree));
}

}  // namespace

base::Duration Chat::resendDelay() const {
  return resendDelay_ > base::Duration::zero() ? resendDelay_ : kDefaultResendDelay;
}

base::Result<proto::ChatMessage> Chat::Send(proto::ChatSend req) {
  // 1.-5.
  if (!ValidTarget(req.Target)) return kErrInvalidChatTarget;
  if (req.Attachments.size() > kMaxAttachments) {
    return proto::NewError(std::string(proto::kCodeInvalid), "too many attachments");
  }
  for (const std::string& id : req.Attachments) {
    if (!ValidFileID(id)) return proto::NewError(std::string(proto::kCodeInvalid), "invalid attachment id");
  }
  req.Text = std::string(base::TrimSpace(req.Text));
  if (req.Text.empty() && req.Attachments.empty()) return kErrEmptyMessage;
  if (req.Nonce.empty()) {
    req.Nonce = base::RandomID();
  } else if (!proto::ValidChatNonce(req.Nonce)) {
    return proto::NewError(std::string(proto::kCodeInvalid), "invalid nonce");
  }
  const std::string key = req.Target.Key();

  // 6.-8.
  SessionPtr s;
  LinkPtr l;
  PendingPtr entry;
  {
    std::lock_guard lk(mu_);
    const View& view = host_.viewLocked();
    const int64_t limit = view.limits.MaxChatLen < 1 ? kDefaultChatLen : view.limits.MaxChatLen;
    if (static_cast<int64_t>(base::RuneCount(req.Text)) > limit) {
      return proto::NewError(std::string(proto::kCodeInvalid), "message too long");
    }
    s = host_.currentLocked();
    l = s ? s->link : nullptr;
    if (!l) return kErrNotConnected;
    if (l->chatNonce) entry = s->sends.Admit(req, key, clock_->Now());
  }

  // 9.
  proto::ChatMessage reply;
  base::Error err = l->conn->Request(s->ctx, proto::kTypeChatSend, req, &reply);

  // 10.-12.
  Effects fx;
  bool startLoop = false;
  {
    std::lock_guard lk(mu_);
    if (entry) {
      switch (s->sends.FirstDone(entry, err, l, clock_->Now(), resendDelay())) {
        case FirstOutcome::kConfirmed:
          reply = *entry->confirmed;
          err = {};
          break;
        case FirstOutcome::kDoubt:
          startLoop = startResendLocked(*s);
          err = NotConfirmed(err);
          break;
        case FirstOutcome::kReply:
        case FirstOutcome::kFailed:
          break;
      }
    }
    if (!err) {
      (void)sanitizeMessageLocked(reply);
      if (isCurrentLocked(s)) {
        OnMessageLocked(true, fx, reply);
        cache_.typingSent.erase(key);
      }
    }
  }
  if (startLoop && !host_.goLoop([this, s] { resendLoop(s); })) {
    std::lock_guard lk(mu_);
    s->sends.running = false;
  }
  if (err) return err;
  host_.run(std::move(fx));
  return reply;
}

bool Chat::confirmSendLocked(Session& s, const proto::ChatMessage& m) { return s.sends.Confirm(m); }

bool Chat::startResendLocked(Session& s) {
  if (s.sends.running) return false;
  s.sends.running = true;
  return true;
}

void Chat::resendLoop(SessionPtr s) {
  for (;;) {
    Effects fx;
    ResendStep step;
    std::shared_ptr<base::Signal> linkUp;
    base::MonoTime now;
    {
      std::lock_guard lk(mu_);
      std::vector<ChatUnsent> gone;
      LinkPtr l = s->link;
      now = clock_->Now();
      step = s->sends.Next(now, liveLocked(s), l, l && l->chatNonce, gone);
      for (const ChatUnsent& u : gone) queueUnsent(fx, u);
      if (step.done()) {
        s->sends.running = false;
      } else if (!step.send) {
        if (!s->linkUp) s->linkUp = std::make_shared<base::Signal>();
        linkUp = s->linkUp;
      }
    }
    host_.run(std::move(fx));
    if (step.done()) return;

    if (step.send) {
      proto::ChatMessage reply;
      base::Error err = step.link->conn->Request(s->ctx, proto::kTypeChatSend, step.send->req, &reply);
      Effects after;
      {
        std::lock_guard lk(mu_);
        Outbox::ResendOutcome out =
            s->sends.Resent(step.send, err, step.link, clock_->Now(), liveLocked(s), resendDelay());
        if (out.handleReply) {
          if (isCurrentLocked(s)) OnMessageLocked(true, after, std::move(reply));
          s->sends.Remove(step.send);  // if its confirmation did not already
        }
        if (out.unsent) queueUnsent(after, *out.unsent);
      }
      host_.run(std::move(after));
      continue;
    }

    // Wait for the first of: the wait passing, a new link, the session's end.
    // The wait runs from when it was computed, not from when it is armed;
    // one that passed meanwhile (this thread ran late) is looked at again at
    // once rather than left to a timer that is already due.
    auto elapsed = std::make_shared<base::Signal>();
    const base::MonoTime due = base::AddSaturated(now, *step.wait);
    base::Timer t = base::AfterFuncAt(*clock_, due, [elapsed] { elapsed->Close(); });
    if (clock_->Now() < due) (void)base::Select({elapsed.get(), linkUp.get(), &s->ctx->Done()});
    t.Stop();
  }
}

}  // namespace voxharbor::core

// The session component's own-user state: mute, deafness, away state,
// status text, nick and echo test. Each changes locally first and is shown at once;
// the server is told when a link is installed, and every later hello
// carries what it needs.
#include "base/text.h"
#include "client/core/session/session_component.h"
#include "client/core/text_limits.h"

namespace voxharbor::core {

const base::Error kErrEmptyNick = base::NewError("nick must not be empty");

proto::SelfUpdate SessionComponent::MuteChange(SelfState& st, bool on) {
  proto::SelfUpdate u;
  st.muted = on;
  u.Muted = on;
  // Unmuting also ends deafness: a deafened user cannot speak.
  if (!on && st.deaf) {
    st.deaf = false;
    u.Deaf = false;
  }
  return u;
}

proto::SelfUpdate SessionComponent::DeafChange(SelfState& st, bool on) {
  proto::SelfUpdate u;
  st.deaf = on;
  u.Deaf = on;
  return u;
}

base::Error SessionComponent::UpdateSelf(const SelfChange& change, bool wait) {
  // 1.-4.
  if (host_.closed()) return kErrShutDown;
  SelfState before;
  SelfState after;
  signal::CallPtr call;
  {
    std::lock_guard lk(mu_);
    before = self_;
    proto::SelfUpdate u = change(self_);
    if (self_ == before) return {};
    // Go queues without waiting, so changes reach the server in the order
    // they were made.
    if (sess_ && sess_->link) call = sess_->link->conn->Go(proto::kTypeSelfUpdate, u);
    host_.markUrgentLocked();
    after = self_;
  }
  // 5.-7.
  if (before.muted != after.muted || before.deaf != after.deaf) {
    host_.syncAudio();
    host_.checkConsent();
  }
  if (!before.deaf && after.deaf) {
    host_.playSound(kSoundDeafen);
  } else if (before.deaf && !after.deaf) {
    host_.playSound(kSoundUndeafen);
  } else if (before.muted && !after.muted) {
    host_.playSound(kSoundUnmute);
  } else if (!before.muted && after.muted) {
    host_.playSound(kSoundMute);
  }
  host_.checkAFK();
  // 8. A refused change stays local; without a link the next hello or
  // install carries it.
  if (!call) return {};
  if (wait) return call->Err();
  LogCall(call);
  return {};
}

base::Error SessionComponent::SetMuted(bool on) {
  return UpdateSelf([on](SelfState& st) { return MuteChange(st, on); }, true);
}

base::Error SessionComponent::SetDeaf(bool on) {
  return UpdateSelf([on](SelfState& st) { return DeafChange(st, on); }, true);
}

base::Error SessionComponent::SetAway(bool on, const std::string& message) { return SetAway(on, message, true); }

base::Error SessionComponent::SetAway(bool on, const std::string& message, bool wait) {
  return UpdateSelf(
      [on, message](SelfState& st) {
        std::string msg = on ? base::CleanText(message, kStatusChars) : std::string();
        st.away = on;
        st.awayMsg = msg;
        proto::SelfUpdate u;
        u.Away = on;
        u.AwayMessage = msg;
        return u;
      },
      wait);
}

base::Error SessionComponent::SetStatus(const std::string& text) {
  return UpdateSelf(
      [text](SelfState& st) {
        st.status = base::CleanText(text, kStatusChars);
        proto::SelfUpdate u;
        u.Status = st.status;
        return u;
      },
      true);
}

base::Error SessionComponent::SetNick(const std::string& input) {
  // 1.
  if (host_.closed()) return kErrShutDown;
  const std::string nick = base::CleanText(input, kNickChars);
  if (nick.empty()) return kErrEmptyNick;
  // 2. The wanted nick of the session changes even when the shown nick
  // already is this one.
  SessionPtr s;
  std::string previous;
  signal::CallPtr call;
  {
    std::lock_guard lk(mu_);
    s = sess_;
    if (s) {
      previous = s->wantNick;
      s->wantNick = nick;
    }
    if (self_.nick != nick) {
      self_.nick = nick;
      if (s && s->link) {
        proto::SelfUpdate u;
        u.Nick = nick;
        call = s->link->conn->Go(proto::kTypeSelfUpdate, u);
      }
      host_.markUrgentLocked();
    }
  }
  // 3. Only a refusal by the server rolls back; a timeout or a lost link
  // keeps the new nick for the next hello.
  if (!call) return {};
  base::Error err = call->Err();
  if (err && base::As<proto::Error>(err)) {
    std::lock_guard lk(mu_);
    if (IsCurrentLocked(s)) {
      if (s->wantNick == nick) s->wantNick = previous;
      if (const proto::User* me = view_.Me(); me && self_.nick == nick) {
        self_.nick = me->Nick;
        host_.markUrgentLocked();
      }
    }
  }
  return err;
}

base::Error SessionComponent::SetEchoTest(bool on) {
  if (base::Error err = Request(proto::kTypeEchoTest, proto::EchoTest{on})) return err;
  std::optional<Notification> note;
  {
    std::lock_guard lk(mu_);
    self_.echo = on;
    host_.markUrgentLocked();
    if (on) note = host_.captureReminderLocked();
  }
  if (note) host_.notify(*note);
  return {};
}

}  // namespace voxharbor::core

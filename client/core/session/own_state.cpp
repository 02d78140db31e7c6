// The Client's own-user state: mute, deafness, away state, status text,
// nick and echo test. Each changes locally first and is shown at once;
// the server is told when a link is installed, and every later hello
// carries what it needs.
#include "base/text.h"
#include "client/core/client.h"
#include "client/core/text_limits.h"

namespace voxharbor::core {

const base::Error kErrEmptyNick = base::NewError("nick must not be empty");


proto::SelfUpdate Client::muteChange(SelfState& st, bool on) {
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

proto::SelfUpdate Client::deafChange(SelfState& st, bool on) {
  proto::SelfUpdate u;
  st.deaf = on;
  u.Deaf = on;
  return u;
}

base::Error Client::updateSelf(const SelfChange& change, bool wait) {
  // 1.-4.
  if (isClosed()) return kErrShutDown;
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
    markUrgentLocked();
    after = self_;
  }
  // 5.-7.
  if (before.muted != after.muted || before.deaf != after.deaf) {
    voice_->SyncAudio();
    voice_->CheckConsent();
  }
  if (!before.deaf && after.deaf) {
    voice_->PlaySound(kSoundDeafen);
  } else if (before.deaf && !after.deaf) {
    voice_->PlaySound(kSoundUndeafen);
  } else if (before.muted && !after.muted) {
    voice_->PlaySound(kSoundUnmute);
  } else if (!before.muted && after.muted) {
    voice_->PlaySound(kSoundMute);
  }
  voice_->CheckAFK();
  // 8. A refused change stays local; without a link the next hello or
  // install carries it.
  if (!call) return {};
  if (wait) return call->Err();
  session_->LogCall(call);
  return {};
}

base::Error Client::SetMuted(bool on) {
  return updateSelf([on](SelfState& st) { return muteChange(st, on); }, true);
}

base::Error Client::SetDeaf(bool on) {
  return updateSelf([on](SelfState& st) { return deafChange(st, on); }, true);
}

base::Error Client::SetAway(bool on, const std::string& message) { return setAway(on, message, true); }

base::Error Client::setAway(bool on, const std::string& message, bool wait) {
  return updateSelf(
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

base::Error Client::SetStatus(const std::string& text) {
  return updateSelf(
      [text](SelfState& st) {
        st.status = base::CleanText(text, kStatusChars);
        proto::SelfUpdate u;
        u.Status = st.status;
        return u;
      },
      true);
}

base::Error Client::SetNick(const std::string& input) {
  // 1.
  if (isClosed()) return kErrShutDown;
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
      markUrgentLocked();
    }
  }
  // 3. Only a refusal by the server rolls back; a timeout or a lost link
  // keeps the new nick for the next hello.
  if (!call) return {};
  base::Error err = call->Err();
  if (err && base::As<proto::Error>(err)) {
    std::lock_guard lk(mu_);
    if (isCurrentLocked(s)) {
      if (s->wantNick == nick) s->wantNick = previous;
      if (const proto::User* me = view_.Me(); me && self_.nick == nick) {
        self_.nick = me->Nick;
        markUrgentLocked();
      }
    }
  }
  return err;
}

base::Error Client::SetEchoTest(bool on) {
  if (base::Error err = session_->Request(proto::kTypeEchoTest, proto::EchoTest{on})) return err;
  std::optional<Notification> note;
  {
    std::lock_guard lk(mu_);
    self_.echo = on;
    markUrgentLocked();
    if (on) note = voice_->RemindCaptureProblemLocked();
  }
  if (note) notify(*note);
  return {};
}

}  // namespace voxharbor::core

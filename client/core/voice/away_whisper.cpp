// The voice component's away moves (an idle user goes to the server's away channel
// and comes back when active again) and the provisioning of the 8 whisper
// lists of the current link (debounced, only changed lists are sent).
#include <algorithm>
#include <chrono>

#include "client/core/session/server_times.h"
#include "client/core/voice/voice_component.h"

namespace voxharbor::core {

// The vectors are compared in order, which works as a set comparison only because
// resolveWhisperLocked sorts them.
bool WhisperEqual(const proto::WhisperSet& a, const proto::WhisperSet& b) {
  return a.List == b.List && a.Subchannels == b.Subchannels && a.Sessions == b.Sessions &&
         a.Channels == b.Channels;
}

// Decides under mu_ on at most one move, out or back; a target of 0 means none. The state lives in
// the session's afk record, so this has to be called repeatedly for the idle time to be noticed.
void VoiceComponent::CheckAFK() {
  uint64_t target = 0;
  signal::CallPtr call;
  {
    std::lock_guard lk(mu_);
    const SessionPtr& sess = host_.currentLocked();
    const View& view = host_.viewLocked();
    // 1.
    if (!sess || !sess->link || !view.server || view.session == 0) return;
    Session& s = *sess;
    const proto::ServerInfo& info = *view.server;
    // 2.
    if (info.AFKChannel == 0 || info.AFKAfterSec <= 0) {
      s.afk = AFKState{};
      return;
    }
    // 3.
    const VoiceSelf self = host_.ownStateLocked();
    // Being muted alone is not idle; without the away flag it takes both muted and deaf.
    const bool idle = self.away || (self.muted && self.deaf);
    const uint64_t cur = view.MyChannel();
    const base::MonoTime now = clock_->Now();
    if (idle) {
      // 4.
      if (s.afk.idleSince == base::MonoTime{}) s.afk.idleSince = now;
      // The idle time runs from the first check that saw the user idle. Someone already in the
      // away channel is not marked as moved and so is not taken out of it later.
      if (view.channels.count(info.AFKChannel) && !s.afk.moved && cur != 0 && cur != info.AFKChannel &&
          AFKDue(info.AFKAfterSec, now - s.afk.idleSince)) {
        // Set without waiting for the answer, so that the next check does not send the same join
        // again.
        s.afk.moved = true;
        s.afk.prev = cur;
        target = info.AFKChannel;
      }
    } else {
      // 5.
      s.afk.idleSince = base::MonoTime{};
      if (s.afk.moved) {
        s.afk.moved = false;
        // The user is brought back only from the away channel itself; one who has since gone
        // elsewhere stays there, as does one whose old channel is gone.
        if (view.channels.count(s.afk.prev) && cur == info.AFKChannel) target = s.afk.prev;
      }
    }
    // 6.
    if (target == 0) return;
    proto::JoinChannel j;
    j.Channel = target;
    j.Password = host_.channelPasswordLocked(s.address, target);
    call = s.link->conn->Go(proto::kTypeChJoin, j);
  }
  // 7.
  log_.Info("afk move", {{"to", target}});
  host_.logCall(call);
}

bool VoiceComponent::WhisperAppliesLocked(const WhisperBinding& b) const {
  if (b.Server.empty()) return true;
  const SessionPtr& sess = host_.currentLocked();
  if (!sess) return false;
  return b.Server == sess->address || (!sess->bookmarkID.empty() && b.Server == sess->bookmarkID);
}

// Slot i always describes list i. A slot without a binding, or whose binding is for another
// server, stays empty, which clears that list on the server. Bindings beyond kWhisperLists are
// ignored.
std::array<proto::WhisperSet, kWhisperLists> VoiceComponent::resolveWhisperLocked() const {
  std::array<proto::WhisperSet, kWhisperLists> out{};
  for (std::size_t i = 0; i < kWhisperLists; ++i) out[i].List = static_cast<uint8_t>(i);
  const View& view = host_.viewLocked();
  const uint64_t cur = view.MyChannel();
  const std::vector<WhisperBinding>& entries = host_.whispersLocked();
  for (std::size_t i = 0; i < entries.size() && i < kWhisperLists; ++i) {
    const WhisperBinding& e = entries[i];
    if (!WhisperAppliesLocked(e)) continue;
    proto::WhisperSet& ws = out[i];
    for (const std::string& uid : e.Uids) {
      for (uint32_t sid : view.SessionsOf(uid)) {
        if (sid != view.session) ws.Sessions.push_back(sid);
      }
    }
    for (uint64_t ch : e.Channels) {
      if (view.channels.count(ch)) ws.Channels.push_back(ch);
    }
    if (e.ParentChannel) {
      if (auto it = view.channels.find(cur); it != view.channels.end() && it->second.Parent != 0) {
        ws.Channels.push_back(it->second.Parent);
      }
    }
    // std::unique drops only neighbours, hence the sort. Channels 7 and 3 with parent 7 become 3,
    // 7.
    std::sort(ws.Sessions.begin(), ws.Sessions.end());
    ws.Sessions.erase(std::unique(ws.Sessions.begin(), ws.Sessions.end()), ws.Sessions.end());
    std::sort(ws.Channels.begin(), ws.Channels.end());
    ws.Channels.erase(std::unique(ws.Channels.begin(), ws.Channels.end()), ws.Channels.end());
    ws.Subchannels = e.Subchannels && !ws.Channels.empty();
  }
  return out;
}

// A pending timer absorbs further calls and is not pushed back. That loses nothing, because the
// lists are resolved when it fires.
void VoiceComponent::ScheduleWhisper() {
  std::lock_guard lk(mu_);
  const SessionPtr& sess = host_.currentLocked();
  if (!sess || !sess->link || sess->link->whisperTimer) return;
  // The link owns the timer, so a strong pointer in its callback would keep the link alive through
  // itself.
  std::weak_ptr<Session> ws = sess;
  std::weak_ptr<Link> wl = sess->link;
  sess->link->whisperTimer = host_.afterFunc(whisperDebounce_, [this, ws, wl] {
    SessionPtr s = ws.lock();
    LinkPtr l = wl.lock();
    if (s && l) provisionWhisper(s, l);
  });
}

void VoiceComponent::provisionWhisper(const SessionPtr& s, const LinkPtr& l) {
  struct Sent {
    proto::WhisperSet ws;
    signal::CallPtr call;
  };
  std::vector<Sent> sent;
  {
    std::lock_guard lk(mu_);
    // 1.
    l->whisperTimer = base::Timer();
    if (!isLinkCurrentLocked(s, l) || host_.closed()) return;
    // 2.
    const std::array<proto::WhisperSet, kWhisperLists> want = resolveWhisperLocked();
    for (std::size_t i = 0; i < kWhisperLists; ++i) {
      WhisperSent& have = l->whisper[i];
      if (have.known && WhisperEqual(have.ws, want[i])) continue;
      // Recorded before the answer is known, so a run in the meantime does not resend it.
      have.known = true;
      have.ws = want[i];
      sent.push_back({want[i], l->conn->Go(proto::kTypeWhisperSet, want[i])});
    }
  }
  // 3.
  for (Sent& one : sent) {
    host_.goAny([this, l, one = std::move(one)] {
      base::Error err = one.call->Err();
      if (!err) return;
      log_.Warn("whisper list update failed", {{"list", one.ws.List}, {"err", err}});
      std::lock_guard lk(mu_);
      WhisperSent& have = l->whisper[one.ws.List];
      // A late failure must not erase a newer send. If set A fails after B went out for the same
      // list, the record holds B and stays. Otherwise the list becomes unknown and the next
      // scheduled run sends it again.
      if (have.known && WhisperEqual(have.ws, one.ws)) have.known = false;
    });
  }
}

}  // namespace voxharbor::core

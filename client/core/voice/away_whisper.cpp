// The Client's away moves (an idle user goes to the server's away channel
// and comes back when active again) and the provisioning of the 8 whisper
// lists of the current link (debounced, only changed lists are sent).
#include <algorithm>
#include <chrono>

#include "client/core/client.h"
#include "client/core/session/server_times.h"

namespace voxharbor::core {

bool WhisperEqual(const proto::WhisperSet& a, const proto::WhisperSet& b) {
  return a.List == b.List && a.Subchannels == b.Subchannels && a.Sessions == b.Sessions &&
         a.Channels == b.Channels;
}

void Client::checkAFK() {
  uint64_t target = 0;
  signal::CallPtr call;
  {
    std::lock_guard lk(mu_);
    // 1.
    if (!sess_ || !sess_->link || !view_.server || view_.session == 0) return;
    Session& s = *sess_;
    const proto::ServerInfo& info = *view_.server;
    // 2.
    if (info.AFKChannel == 0 || info.AFKAfterSec <= 0) {
      s.afk = AFKState{};
      return;
    }
    // 3.
    const bool idle = self_.away || (self_.muted && self_.deaf);
    const uint64_t cur = view_.MyChannel();
    const base::MonoTime now = clock_->Now();
    if (idle) {
      // 4.
      if (s.afk.idleSince == base::MonoTime{}) s.afk.idleSince = now;
      if (view_.channels.count(info.AFKChannel) && !s.afk.moved && cur != 0 && cur != info.AFKChannel &&
          AFKDue(info.AFKAfterSec, now - s.afk.idleSince)) {
        s.afk.moved = true;
        s.afk.prev = cur;
        target = info.AFKChannel;
      }
    } else {
      // 5.
      s.afk.idleSince = base::MonoTime{};
      if (s.afk.moved) {
        s.afk.moved = false;
        if (view_.channels.count(s.afk.prev) && cur == info.AFKChannel) target = s.afk.prev;
      }
    }
    // 6.
    if (target == 0) return;
    proto::JoinChannel j;
    j.Channel = target;
    if (auto a = chanPw_.find(s.address); a != chanPw_.end()) {
      if (auto p = a->second.find(target); p != a->second.end()) j.Password = p->second;
    }
    call = s.link->conn->Go(proto::kTypeChJoin, j);
  }
  // 7.
  log_.Info("afk move", {{"to", target}});
  logCall(call);
}

bool Client::whisperAppliesLocked(const WhisperBinding& b) const {
  if (b.Server.empty()) return true;
  if (!sess_) return false;
  return b.Server == sess_->address || (!sess_->bookmarkID.empty() && b.Server == sess_->bookmarkID);
}

std::array<proto::WhisperSet, kWhisperLists> Client::resolveWhisperLocked() const {
  std::array<proto::WhisperSet, kWhisperLists> out{};
  for (std::size_t i = 0; i < kWhisperLists; ++i) out[i].List = static_cast<uint8_t>(i);
  const uint64_t cur = view_.MyChannel();
  const std::vector<WhisperBinding>& entries = settingsLocked().Hotkeys.Whispers;
  for (std::size_t i = 0; i < entries.size() && i < kWhisperLists; ++i) {
    const WhisperBinding& e = entries[i];
    if (!whisperAppliesLocked(e)) continue;
    proto::WhisperSet& ws = out[i];
    for (const std::string& uid : e.Uids) {
      for (uint32_t sid : view_.SessionsOf(uid)) {
        if (sid != view_.session) ws.Sessions.push_back(sid);
      }
    }
    for (uint64_t ch : e.Channels) {
      if (view_.channels.count(ch)) ws.Channels.push_back(ch);
    }
    if (e.ParentChannel) {
      if (auto it = view_.channels.find(cur); it != view_.channels.end() && it->second.Parent != 0) {
        ws.Channels.push_back(it->second.Parent);
      }
    }
    std::sort(ws.Sessions.begin(), ws.Sessions.end());
    ws.Sessions.erase(std::unique(ws.Sessions.begin(), ws.Sessions.end()), ws.Sessions.end());
    std::sort(ws.Channels.begin(), ws.Channels.end());
    ws.Channels.erase(std::unique(ws.Channels.begin(), ws.Channels.end()), ws.Channels.end());
    ws.Subchannels = e.Subchannels && !ws.Channels.empty();
  }
  return out;
}

void Client::scheduleWhisper() {
  std::lock_guard lk(mu_);
  if (!sess_ || !sess_->link || sess_->link->whisperTimer) return;
  std::weak_ptr<Session> ws = sess_;
  std::weak_ptr<Link> wl = sess_->link;
  sess_->link->whisperTimer = afterFunc(opts_.whisperDebounce, [this, ws, wl] {
    SessionPtr s = ws.lock();
    LinkPtr l = wl.lock();
    if (s && l) provisionWhisper(s, l);
  });
}

void Client::provisionWhisper(const SessionPtr& s, const LinkPtr& l) {
  struct Sent {
    proto::WhisperSet ws;
    signal::CallPtr call;
  };
  std::vector<Sent> sent;
  {
    std::lock_guard lk(mu_);
    // 1.
    l->whisperTimer = base::Timer();
    if (!isLinkCurrentLocked(s, l) || isClosed()) return;
    // 2.
    const std::array<proto::WhisperSet, kWhisperLists> want = resolveWhisperLocked();
    for (std::size_t i = 0; i < kWhisperLists; ++i) {
      WhisperSent& have = l->whisper[i];
      if (have.known && WhisperEqual(have.ws, want[i])) continue;
      have.known = true;
      have.ws = want[i];
      sent.push_back({want[i], l->conn->Go(proto::kTypeWhisperSet, want[i])});
    }
  }
  // 3.
  for (Sent& one : sent) {
    goAny([this, l, one = std::move(one)] {
      base::Error err = one.call->Err();
      if (!err) return;
      log_.Warn("whisper list update failed", {{"list", one.ws.List}, {"err", err}});
      std::lock_guard lk(mu_);
      WhisperSent& have = l->whisper[one.ws.List];
      if (have.known && WhisperEqual(have.ws, one.ws)) have.known = false;
    });
  }
}

}  // namespace voxharbor::core

// The session component's request path: the current link, the requests
// that wait for their reply, the logging of those sent without waiting,
// and the task starter that never refuses.
#include "client/core/session/session_component.h"

namespace voxharbor::core {

SessionComponent::SessionComponent(Options o)
    : mu_(*o.mu),
      host_(*o.host),
      log_(o.log),
      clock_(o.clock),
      ctx_(o.ctx),
      gate_(o.gate),
      opts_(std::move(o)) {}

void SessionComponent::GoAny(std::function<void()> fn) {
  // Shutdown waits for tracked tasks, so nothing here outlives the client;
  // once the starter is closed the work runs on the caller's task.
  auto shared = std::make_shared<std::function<void()>>(std::move(fn));
  if (!host_.goLoop([shared] { (*shared)(); })) (*shared)();
}

std::pair<SessionPtr, LinkPtr> SessionComponent::Current() const {
  std::lock_guard lk(mu_);
  if (!sess_ || !sess_->link) return {};
  return {sess_, sess_->link};
}

void SessionComponent::LogCall(signal::CallPtr call) {
  if (!call) return;
  GoAny([this, call] {
    base::Error err = call->Err();  // bounded by the request limit and the link's end
    if (err && !base::Is(err, signal::ErrClosed)) {
      log_.Warn("request failed", {{"type", call->Type}, {"err", err}});
    }
  });
}

base::Error SessionComponent::RequestEmpty(std::string_view type, proto::BanList* reply) {
  auto [s, l] = Current();
  if (!l) return kErrNotConnected;
  return l->conn->Request(s->ctx, type, reply);
}

std::string SessionComponent::ChannelPasswordLocked(const std::string& address,
                                                    uint64_t channel) const {
  if (auto a = chanPw_.find(address); a != chanPw_.end()) {
    if (auto p = a->second.find(channel); p != a->second.end()) return p->second;
  }
  return {};
}

}  // namespace voxharbor::core

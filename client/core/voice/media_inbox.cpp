/*
 * Passes offers and candidates from the thread that receives them to the media worker, with one
 * mutex over all state. Each offer gets the next number, and a candidate is held under the newest
 * number until Applied reports that one done. The kick wakes a waiting TakeOffer after a new offer
 * or Close.
 */
#include "client/core/voice/media_inbox.h"

namespace voxharbor::core {

const base::Error kErrInboxClosed = base::NewError("media inbox closed");

void MediaInbox::PutOffer(proto::SDP offer) {
  {
    std::lock_guard lk(mu_);
    if (closed_) return;
    offer_ = Offer{++seq_, std::move(offer)};
  }
  kick_.Notify();
}

std::optional<proto::ICECandidate> MediaInbox::Candidate(proto::ICECandidate c) {
  std::lock_guard lk(mu_);
  // Also true before the first offer, when both are 0. With offer 3 queued and 2 applied, the
  // candidate is held under 3.
  if (applied_ == seq_) return c;
  if (held_.size() >= kMaxHeld) {
    ++dropped_;
    return std::nullopt;
  }
  held_.emplace_back(seq_, std::move(c));
  return std::nullopt;
}

std::optional<MediaInbox::Offer> MediaInbox::TryTakeOffer() {
  std::lock_guard lk(mu_);
  std::optional<Offer> o = std::move(offer_);
  offer_.reset();
  return o;
}

base::Result<MediaInbox::Offer> MediaInbox::TakeOffer(const base::ContextPtr& ctx) {
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (closed_) return kErrInboxClosed;
      if (offer_) {
        Offer o = std::move(*offer_);
        offer_.reset();
        return o;
      }
    }
    if (base::Error err = kick_.Wait(ctx)) return err;
  }
}

std::vector<proto::ICECandidate> MediaInbox::Applied(uint64_t seq) {
  std::lock_guard lk(mu_);
  if (seq > applied_) applied_ = seq;
  std::vector<proto::ICECandidate> out;
  std::size_t keep = 0;
  for (auto& [n, c] : held_) {
    if (n <= seq) {
      out.push_back(std::move(c));
    } else {
      // Compacts in place: keep never passes the element being read, and arrival order survives.
      held_[keep++] = {n, std::move(c)};
    }
  }
  held_.resize(keep);
  return out;
}

bool MediaInbox::OfferWaiting() const {
  std::lock_guard lk(mu_);
  return offer_.has_value();
}

uint64_t MediaInbox::Dropped() const {
  std::lock_guard lk(mu_);
  return dropped_;
}

void MediaInbox::Close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    offer_.reset();
    held_.clear();
  }
  kick_.Notify();
}

}  // namespace voxharbor::core

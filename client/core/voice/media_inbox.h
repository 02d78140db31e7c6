// MediaInbox: the voice media messages of one server link ("rtc.offer" and
// "rtc.candidate") on one ordered path to the link's media worker.
//
// The server trickles its candidates right after an offer; a candidate
// handed to the voice peer before that offer is applied would be refused
// ("rtc: no peer connection") or land on the connection the offer
// replaces. So a candidate that arrives while an offer waits or is being
// applied is held behind it and handed out when the worker has applied
// that offer; later candidates pass straight through.
//
//   // event thread                          // media worker
//   inbox.PutOffer(sdp);                      auto o = inbox.TakeOffer(ctx);
//   if (auto c = inbox.Candidate(cand))       ... peer->HandleOffer(ctx, o->sdp) ...
//     peer->AddCandidate(*c);                 for (auto& c : inbox.Applied(o->seq))
//                                               peer->AddCandidate(c);
//
// The newest offer wins: one that still waits is replaced. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "proto/messages.h"

namespace voxharbor::core {

class MediaInbox {
 public:
  // Candidates held behind offers at most; four times what one voice
  // connection takes, so that a replaced offer's candidates still fit.
  static constexpr std::size_t kMaxHeld = 64;

  struct Offer {
    uint64_t seq = 0;
    proto::SDP sdp;
  };

  // PutOffer queues an offer; one that still waits is dropped.
  void PutOffer(proto::SDP offer);
  // Candidate gives the candidate back when it is for the peer now, or
  // holds it behind the offer that is not yet applied (dropping it when
  // kMaxHeld are held).
  std::optional<proto::ICECandidate> Candidate(proto::ICECandidate c);
  // TakeOffer waits for the newest offer or for ctx (its error) or Close
  // (signal::ErrClosed is not ours: kErrInboxClosed).
  base::Result<Offer> TakeOffer(const base::ContextPtr& ctx);
  // TryTakeOffer: the waiting offer, if any.
  std::optional<Offer> TryTakeOffer();
  // Applied: the offer seq has been applied (or has failed); gives the
  // candidates held behind it and every older offer, in arrival order.
  std::vector<proto::ICECandidate> Applied(uint64_t seq);
  // OfferWaiting: whether a newer offer waits.
  bool OfferWaiting() const;
  // Dropped: candidates dropped because too many were held.
  uint64_t Dropped() const;
  void Close();

 private:
  mutable std::mutex mu_;
  std::optional<Offer> offer_;
  uint64_t seq_ = 0;      // the newest offer's number
  uint64_t applied_ = 0;  // the newest applied offer's number
  std::vector<std::pair<uint64_t, proto::ICECandidate>> held_;  // behind offer n
  uint64_t dropped_ = 0;
  bool closed_ = false;
  base::Kick kick_;
};

extern const base::Error kErrInboxClosed;  // "media inbox closed"

}  // namespace voxharbor::core

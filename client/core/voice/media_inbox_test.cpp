/*
 * Checks the ordering rules between offers and ICE candidates in MediaInbox. Each test plays the
 * media worker: PutOffer, TakeOffer, then Applied with the taken offer's seq, which hands back the
 * candidates held behind that offer. Candidate returns false when the inbox takes the candidate
 * and true when the caller passes it to the peer itself.
 */
#include "client/core/voice/media_inbox.h"

#include <gtest/gtest.h>

namespace voxharbor::core {
namespace {

proto::ICECandidate cand(const std::string& c) { return proto::ICECandidate{c, std::nullopt, std::nullopt}; }

std::vector<std::string> texts(const std::vector<proto::ICECandidate>& cs) {
  std::vector<std::string> out;
  for (auto& c : cs) out.push_back(c.Candidate);
  return out;
}

TEST(MediaInbox, CandidatesWaitBehindTheirOffer) {
  MediaInbox in;
  // Without any offer, candidates go straight to the peer.
  EXPECT_TRUE(in.Candidate(cand("early")));
  in.PutOffer({"offer", "v=1"});
  EXPECT_FALSE(in.Candidate(cand("a")));
  EXPECT_FALSE(in.Candidate(cand("b")));
  auto o = in.TakeOffer(base::Background());
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->sdp.SDP, "v=1");
  // Still held while the offer is being applied.
  EXPECT_FALSE(in.Candidate(cand("c")));
  EXPECT_EQ(texts(in.Applied(o->seq)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(in.Candidate(cand("late")));
}

TEST(MediaInbox, NewestOfferWinsAndKeepsLaterCandidatesForItself) {
  MediaInbox in;
  in.PutOffer({"offer", "first"});
  EXPECT_FALSE(in.Candidate(cand("one")));
  auto first = in.TakeOffer(base::Background());
  ASSERT_TRUE(first.ok());
  // The first offer is taken but not yet applied here, so the inbox must keep its candidates apart
  // from those of the newer offers.
  in.PutOffer({"offer", "second"});
  in.PutOffer({"offer", "third"});  // replaces "second"
  EXPECT_FALSE(in.Candidate(cand("three")));
  EXPECT_TRUE(in.OfferWaiting());
  // Applying the first hands out only what came before the newer offers.
  EXPECT_EQ(texts(in.Applied(first->seq)), (std::vector<std::string>{"one"}));
  auto third = in.TakeOffer(base::Background());
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third->sdp.SDP, "third");
  EXPECT_EQ(texts(in.Applied(third->seq)), (std::vector<std::string>{"three"}));
}

TEST(MediaInbox, HoldsABoundedNumberAndCloses) {
  MediaInbox in;
  in.PutOffer({"offer", "x"});
  // Candidates beyond the limit also return false, so only Dropped tells that five were lost.
  for (std::size_t i = 0; i < MediaInbox::kMaxHeld + 5; ++i) EXPECT_FALSE(in.Candidate(cand("c")));
  EXPECT_EQ(in.Dropped(), 5u);
  auto cc = base::WithCancel(base::Background());
  in.Close();
  EXPECT_EQ(in.TakeOffer(cc.ctx).error(), kErrInboxClosed);
  cc.cancel();
  // A fresh inbox has no offer and is not closed, so only the canceled context can end this wait.
  MediaInbox waiting;
  EXPECT_TRUE(base::Is(waiting.TakeOffer(cc.ctx).error(), base::kErrCanceled));
}

}  // namespace
}  // namespace voxharbor::core

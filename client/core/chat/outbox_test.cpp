#include "client/core/chat/outbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "client/core/client.h"
#include "client/core/session/session.h"
#include "client/signal/conn.h"

namespace voxharbor::core {
namespace {

using namespace std::chrono_literals;

constexpr base::Duration kDelay = 10s;

proto::ChatSend Req(std::string nonce) {
  proto::ChatSend r;
  r.Target.Kind = "channel";
  r.Target.ID = 7;
  r.Text = "hello";
  r.Nonce = std::move(nonce);
  return r;
}

proto::ChatMessage Echo(std::string nonce) {
  proto::ChatMessage m;
  m.ID = 1;
  m.Nonce = std::move(nonce);
  return m;
}

base::Error Timeout() { return base::Wrap("chat.send", signal::ErrRequestTimeout); }
base::Error Refused(std::string code = "forbidden", int64_t retry = 0) {
  return proto::NewError(std::move(code), "no", retry);
}

class OutboxTest : public ::testing::Test {
 protected:
  base::FakeClock clock;
  Outbox box;
  std::shared_ptr<Link> linkA = std::make_shared<Link>();
  std::shared_ptr<Link> linkB = std::make_shared<Link>();
  std::vector<ChatUnsent> gone;

  // waiting: an entry whose first attempt on linkA ended in doubt.
  PendingPtr waiting(const std::string& nonce) {
    PendingPtr p = box.Admit(Req(nonce), "channel:7", clock.Now());
    EXPECT_EQ(box.FirstDone(p, Timeout(), linkA, clock.Now(), kDelay), FirstOutcome::kDoubt);
    return p;
  }
  ResendStep next(bool live = true, std::shared_ptr<Link> link = nullptr, bool chatNonce = true) {
    return box.Next(clock.Now(), live, link ? link : linkA, chatNonce, gone);
  }
};

TEST_F(OutboxTest, AdmitOnlyNewNoncesBelowTheLimit) {
  PendingPtr p = box.Admit(Req("n1"), "channel:7", clock.Now());
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->busy);
  EXPECT_EQ(p->tries, 1);
  EXPECT_EQ(p->key, "channel:7");
  EXPECT_FALSE(box.Admit(Req("n1"), "channel:7", clock.Now()));
  for (int i = 2; i <= 32; ++i) ASSERT_TRUE(box.Admit(Req("n" + std::to_string(i)), "k", clock.Now()));
  EXPECT_FALSE(box.Admit(Req("n33"), "k", clock.Now()));
  EXPECT_EQ(box.Size(), 32u);
}

TEST_F(OutboxTest, FirstAttemptOutcomes) {
  struct Case {
    const char* name;
    base::Error err;
    bool confirmedMeanwhile;
    FirstOutcome want;
    bool stays;
  };
  const std::vector<Case> cases = {
      {"reply", {}, false, FirstOutcome::kReply, false},
      {"reply after the echo", {}, true, FirstOutcome::kReply, false},
      {"refused", Refused(), false, FirstOutcome::kFailed, false},
      {"rate limited on the first attempt", Refused("rate_limited", 500), false, FirstOutcome::kFailed, false},
      {"other error", base::NewError("proto: decode ok: bad"), false, FirstOutcome::kFailed, false},
      {"time-out", Timeout(), false, FirstOutcome::kDoubt, true},
      {"connection lost", base::Wrap("connection lost", signal::ErrConnectionLost), false, FirstOutcome::kDoubt, true},
      {"closed", signal::ErrClosed, false, FirstOutcome::kDoubt, true},
      {"server stopped", signal::ErrServerStopped, false, FirstOutcome::kDoubt, true},
      {"cancelled", base::kErrCanceled, false, FirstOutcome::kDoubt, true},
      {"time-out after the echo", Timeout(), true, FirstOutcome::kConfirmed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outbox b;
    PendingPtr p = b.Admit(Req("n"), "k", clock.Now());
    if (c.confirmedMeanwhile) {
      EXPECT_FALSE(b.Confirm(Echo("n")));  // the first attempt gets it itself
    }
    EXPECT_EQ(b.FirstDone(p, c.err, linkA, clock.Now(), kDelay), c.want);
    EXPECT_EQ(b.Size(), c.stays ? 1u : 0u);
    EXPECT_FALSE(p->busy);
    if (c.stays) {
      EXPECT_EQ(p->retryAt, clock.Now() + kDelay);
      EXPECT_EQ(p->lastErr, c.err);
    }
  }
}

TEST_F(OutboxTest, ConfirmSettlesAndTellsWhetherTheUIMustHearOfIt) {
  EXPECT_FALSE(box.Confirm(Echo("none")));
  // Waiting for a resend: the page was told it is in doubt.
  PendingPtr w = waiting("w");
  EXPECT_TRUE(box.Confirm(Echo("w")));
  ASSERT_TRUE(w->confirmed);
  EXPECT_EQ(box.Size(), 0u);
  // Being resent (busy, second try).
  waiting("r");
  ResendStep step = next(true, linkB);
  ASSERT_TRUE(step.send);
  EXPECT_TRUE(box.Confirm(Echo("r")));
  Outbox::ResendOutcome out = box.Resent(step.send, Timeout(), linkB, clock.Now(), true, kDelay);
  EXPECT_FALSE(out.handleReply);
  EXPECT_FALSE(out.unsent);
  EXPECT_EQ(box.Size(), 0u);
  // A second echo of the same nonce finds nothing.
  EXPECT_FALSE(box.Confirm(Echo("r")));
}

TEST_F(OutboxTest, NextPicksWaitsOrGivesUp) {
  PendingPtr p = waiting("n");
  // Same link before retryAt: wait for the smaller of retryAt and the lifetime.
  ResendStep s = next(true, linkA);
  ASSERT_TRUE(s.wait);
  EXPECT_EQ(*s.wait, kDelay);
  // No link: wait for a link or the end of the lifetime.
  s = box.Next(clock.Now(), true, nullptr, false, gone);
  ASSERT_TRUE(s.wait);
  EXPECT_EQ(*s.wait, kSendLifetime);
  // Another link: at once.
  s = next(true, linkB);
  ASSERT_EQ(s.send, p);
  EXPECT_EQ(s.link, linkB);
  EXPECT_TRUE(p->busy);
  EXPECT_EQ(p->tries, 2);
  // Busy entries belong to their sender: nothing to do.
  EXPECT_TRUE(next(true, linkB).done());
  EXPECT_TRUE(gone.empty());
  box.Resent(p, Timeout(), linkB, clock.Now(), true, kDelay);
  // The same link after retryAt.
  clock.Advance(kDelay);
  s = next(true, linkB);
  ASSERT_EQ(s.send, p);
  EXPECT_EQ(p->tries, 3);
}

TEST_F(OutboxTest, EntriesExpire) {
  struct Case {
    const char* name;
    base::Duration age;
    int tries;
    bool chatNonce;
    bool live;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"lifetime", kSendLifetime, 1, true, true, "timeout"},
      {"four attempts", 1s, 4, true, true, "timeout"},
      {"link without chatnonce1", 1s, 1, false, true, "timeout"},
      {"session ended", 1s, 1, true, false, "not_connected"},
      {"lifetime after a lost link", kSendLifetime, 1, true, true, "not_connected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outbox b;
    std::vector<ChatUnsent> out;
    PendingPtr p = b.Admit(Req("n"), "channel:7", clock.Now());
    const bool lost = std::string(c.name) == "lifetime after a lost link";
    b.FirstDone(p, lost ? base::Wrap("connection lost", signal::ErrConnectionLost) : Timeout(), linkA,
                clock.Now(), kDelay);
    p->tries = c.tries;
    EXPECT_TRUE(b.Next(clock.Now() + c.age, c.live, linkB, c.chatNonce, out).done());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].chatKey, "channel:7");
    EXPECT_EQ(out[0].nonce, "n");
    EXPECT_EQ(out[0].code, c.code);
    EXPECT_TRUE(out[0].maybeSent);
    EXPECT_EQ(b.Size(), 0u);
  }
  // Just under the lifetime it stays.
  PendingPtr p = waiting("young");
  EXPECT_FALSE(box.Next(clock.Now() + kSendLifetime - 1ms, true, nullptr, false, gone).done());
  EXPECT_TRUE(gone.empty());
}

TEST_F(OutboxTest, ResendOutcomes) {
  struct Case {
    const char* name;
    base::Error err;
    bool live;
    bool stays;
    base::Duration hold;  // retryAt - now when it stays
    std::optional<std::string> code;
    bool maybeSent;
  };
  const std::vector<Case> cases = {
      {"reply", {}, true, true, {}, std::nullopt, false},
      {"rate limited 120 s", Refused("rate_limited", 120000), true, true, 60s, std::nullopt, false},
      {"rate limited 0", Refused("rate_limited", 0), true, true, 1ms, std::nullopt, false},
      {"rate limited 2 s", Refused("rate_limited", 2000), true, true, 2s, std::nullopt, false},
      {"refused", Refused("forbidden"), true, false, {}, "forbidden", false},
      {"time-out", Timeout(), true, true, kDelay, std::nullopt, false},
      {"time-out, session gone", Timeout(), false, false, {}, "not_connected", true},
      {"closed, session gone", signal::ErrClosed, false, false, {}, "not_connected", true},
      {"other failure", base::NewError("proto: decode ok: x"), true, false, {}, "timeout", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outbox b;
    PendingPtr p = b.Admit(Req("n"), "k", clock.Now());
    b.FirstDone(p, Timeout(), linkA, clock.Now(), kDelay);
    std::vector<ChatUnsent> out;
    ResendStep s = b.Next(clock.Now(), true, linkB, true, out);
    ASSERT_EQ(s.send, p);
    Outbox::ResendOutcome r = b.Resent(p, c.err, linkB, clock.Now(), c.live, kDelay);
    EXPECT_EQ(r.handleReply, !c.err);
    EXPECT_EQ(b.Size(), c.stays ? 1u : 0u);
    EXPECT_FALSE(p->busy);
    if (!c.err) {
      // The reply is passed on first; its confirmation takes the entry out
      // and, as a resend, tells the page.
      EXPECT_TRUE(b.Confirm(Echo("n")));
      EXPECT_EQ(b.Size(), 0u);
    } else if (c.stays) {
      EXPECT_EQ(p->retryAt - clock.Now(), c.hold);
      // Held back on linkB, free on linkA.
      EXPECT_TRUE(b.Next(clock.Now(), true, linkB, true, out).wait);
      EXPECT_TRUE(b.Next(clock.Now(), true, linkA, true, out).send);
    }
    ASSERT_EQ(r.unsent.has_value(), c.code.has_value());
    if (c.code) {
      EXPECT_EQ(r.unsent->code, *c.code);
      EXPECT_EQ(r.unsent->maybeSent, c.maybeSent);
    }
  }
}

TEST_F(OutboxTest, ShutdownReportsIdleEntriesAndLeavesBusyOnes) {
  waiting("a");
  waiting("b");
  PendingPtr busy = box.Admit(Req("c"), "k", clock.Now());
  EXPECT_TRUE(next(false).done());
  ASSERT_EQ(gone.size(), 2u);
  EXPECT_EQ(gone[0].nonce, "a");
  EXPECT_EQ(gone[1].nonce, "b");
  EXPECT_EQ(gone[0].code, "not_connected");
  EXPECT_EQ(gone[0].error, "not connected");
  EXPECT_EQ(box.Size(), 1u);
  EXPECT_EQ(box.Entries()[0], busy);
}

TEST_F(OutboxTest, UnsentTextsAndJSON) {
  PendingSend p;
  p.key = "server";
  p.req.Nonce = "n";
  ChatUnsent u = MakeUnsent(p, {}, true);
  EXPECT_EQ(u.error, "chat.send: request timed out");
  EXPECT_EQ(u.code, "timeout");
  EXPECT_EQ(base::json::Marshal(u).value_or(""),
            R"({"chatKey":"server","nonce":"n","code":"timeout","error":"chat.send: request timed out","maybeSent":true})");
  u = MakeUnsent(p, Refused("too_long"), false);
  EXPECT_EQ(base::json::Marshal(u).value_or(""), R"({"chatKey":"server","nonce":"n","code":"too_long","error":"too_long: no"})");
  EXPECT_EQ(MakeUnsent(p, base::kErrCanceled, true).code, "not_connected");
}

TEST(NotConfirmedTest, WrapsBoth) {
  base::Error err = NotConfirmed(base::Wrap("chat.send", signal::ErrRequestTimeout));
  EXPECT_EQ(err.Message(), "not confirmed by the server yet: chat.send: request timed out");
  EXPECT_TRUE(base::Is(err, kErrNotConfirmed));
  EXPECT_TRUE(base::Is(err, signal::ErrRequestTimeout));
  base::Error srv = NotConfirmed(proto::NewError("x", "y"));
  EXPECT_NE(base::As<proto::Error>(srv), nullptr);
  struct Row {
    base::Error err;
    bool unconfirmed;
  };
  const Row rows[] = {
      {base::Wrap("chat.react", signal::ErrRequestTimeout), true},
      {base::Wrap("connection lost", signal::ErrConnectionLost), true},
      {signal::ErrServerStopped, true},
      {signal::ErrClosed, false},
      {proto::NewError("forbidden", "no"), false},
      {base::kErrCanceled, false},
  };
  for (const Row& r : rows) {
    base::Error got = ReactionError(r.err);
    EXPECT_EQ(base::Is(got, kErrNotConfirmed), r.unconfirmed) << r.err.Message();
    EXPECT_TRUE(base::Is(got, r.err));
  }
  EXPECT_FALSE(ReactionError({}));
  EXPECT_TRUE(UnknownOutcome(signal::ErrClosed));
  EXPECT_FALSE(UnknownOutcome(base::kErrCanceled));
  EXPECT_FALSE(UnknownOutcome(proto::NewError("timeout", "x")));
}

}  // namespace
}  // namespace voxharbor::core

// Sending: SendChat over the real link, the outbox and its resend loop
// against a scripted server that loses, delays, refuses and echoes sends.
#include <gtest/gtest.h>

#include <future>

#include "client/core/chat/outbox.h"
#include "tests/chat/chat_harness.h"

namespace voxharbor::core::testing {
namespace {

using SendResult = base::Result<proto::ChatMessage>;

// Drives the client's send path against a scripted server session and checks what the caller, the
// emitter, the cache and the outbox show afterwards. SendChat blocks, so most tests run it on
// another thread while the test thread picks up the request with NextSend and then answers,
// echoes, refuses or stays silent. A send left in doubt returns kErrNotConfirmed and stays in the
// outbox, where a loop resends it under the same nonce until it settles as "chat:message" or
// "chat:unsent". The 300 ms request timeout and 200 ms resend delay set here keep those rounds
// short.
HarnessOptions QuickResend() {
  HarnessOptions o;
  o.requestTimeout = 300ms;
  o.resendDelay = 200ms;
  return o;
}

proto::ChatSend Send(const std::string& text, const std::string& nonce = "") {
  proto::ChatSend r;
  r.Target = Channel(1);
  r.Text = text;
  r.Nonce = nonce;
  return r;
}

// Server side of one "chat.send": the request and the stored message the
// server would answer with.
struct Sent {
  uint32_t id = 0;
  proto::ChatSend req;
};

// Gives nullopt when no "chat.send" comes within the limit, so tests also call it with a short
// limit to show that nothing was sent. A body that fails to decode marks the test failed but still
// returns the id.
std::optional<Sent> NextSend(const SrvSession& s, std::chrono::milliseconds limit = 5000ms) {
  auto env = s->NextOf("chat.send", limit);
  if (!env) return std::nullopt;
  Sent out;
  out.id = env->id;
  EXPECT_FALSE(base::json::Unmarshal(env->d, out.req)) << env->d;
  return out;
}

// Copies target, text and nonce from the request, so one call can serve as the reply and as the
// echo; passing the same id to both makes them one message to the client.
std::string Stored(uint64_t id, const Sent& s, const std::string& me) {
  return J(Msg(id, s.req.Target, me, s.req.Text, s.req.Nonce));
}

class ChatSending : public ::testing::Test {
 protected:
  void SetUp() override {
    srv = h.Connected(ChatWelcome());
    ASSERT_TRUE(srv);
    me = h.client->Identity().UID;
  }
  // The request is captured by value because the caller's temporary is gone before the thread
  // reads it. A future from std::async waits in its destructor, so a test that stops at a failed
  // ASSERT still lets SendChat finish before the harness is torn down.
  std::future<SendResult> SendAsync(proto::ChatSend r) {
    return std::async(std::launch::async, [this, r] { return h.client->SendChat(r); });
  }
  // Settled: the "chat:message" payloads carrying nonce.
  std::size_t Shown(const std::string& nonce) {
    std::size_t n = 0;
    for (const auto& m : Messages(*h.emitter)) n += m.Nonce == nonce;
    return n;
  }

  // Declared before srv, so the session handle is released before the harness that made it.
  Harness h{QuickResend()};
  SrvSession srv;
  std::string me;
};

// The usual order: the reply settles the send and shows the message, and the echo with the same id
// and nonce must then add nothing.
TEST_F(ChatSending, SendThenEcho) {
  auto done = SendAsync(Send("  hello  "));
  auto s = NextSend(srv);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->req.Text, "hello");
  EXPECT_EQ(s->req.Nonce.size(), 16u);  // made by the client
  srv->Reply(s->id, Stored(40, *s, me));
  SendResult r = done.get();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->ID, 40u);
  EXPECT_EQ(r->Nonce, s->req.Nonce);
  srv->Event("chat.msg", Stored(40, *s, me));
  // Sent after the echo on the same link, so once the marker is shown the echo has been handled
  // too. A second copy of 40 would give 40, 40 instead of 40, 41.
  srv->Event("chat.msg", J(Msg(41, Channel(1), "bob", "marker")));
  ASSERT_TRUE(h.emitter->WaitFor("chat:message", 2));
  EXPECT_EQ(IDs(Messages(*h.emitter)), (std::vector<uint64_t>{40, 41}));
  EXPECT_EQ(IDs(h.client->CachedChat(Channel(1))), (std::vector<uint64_t>{40, 41}));
  // The one unread message is bob's 41.
  EXPECT_EQ(h.St().Unread.at("channel:1"), 1);  // own messages are not counted
  EXPECT_EQ(ChatPeer::Outbox(*h.client), 0u);
}

TEST_F(ChatSending, EchoWhileTheReplyIsPendingThenReply) {
  auto done = SendAsync(Send("hi", "nonce-a"));
  auto s = NextSend(srv);
  ASSERT_TRUE(s);
  srv->Event("chat.msg", Stored(50, *s, me));
  // Waiting here fixes the order: the echo has been handled before the reply goes out, so the
  // reply finds its message already shown.
  ASSERT_TRUE(h.emitter->WaitFor("chat:message", 1));
  srv->Reply(s->id, Stored(50, *s, me));
  SendResult r = done.get();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->ID, 50u);
  EXPECT_EQ(Shown("nonce-a"), 1u);
  EXPECT_EQ(ChatPeer::Outbox(*h.client), 0u);
}

// An echo with the nonce proves that the server stored the message, so the timed-out request still
// returns success, with the echoed message as its result.
TEST_F(ChatSending, EchoThenTheReplyTimesOut) {
  auto done = SendAsync(Send("hi", "nonce-b"));
  auto s = NextSend(srv);
  ASSERT_TRUE(s);
  srv->Event("chat.msg", Stored(51, *s, me));
  SendResult r = done.get();  // no reply: the request times out
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->ID, 51u);
  EXPECT_EQ(Shown("nonce-b"), 1u);
  // 500 ms is well past the 200 ms resend delay, so a leftover outbox entry would have shown
  // itself as another request.
  EXPECT_FALSE(NextSend(srv, 500ms));  // nothing resent
}

TEST_F(ChatSending, LostReplyThenEchoShowsOneMessage) {
  auto done = SendAsync(Send("hi", "nonce-c"));
  auto s = NextSend(srv);
  ASSERT_TRUE(s);
  SendResult r = done.get();
  ASSERT_FALSE(r.ok());
  // The error matches both the in-doubt marker and its cause, so callers can tell "maybe sent"
  // from a refusal and still see why.
  EXPECT_TRUE(base::Is(r.error(), kErrNotConfirmed));
  EXPECT_TRUE(base::Is(r.error(), signal::ErrRequestTimeout));
  EXPECT_EQ(r.error().Message(), "not confirmed by the server yet: chat.send: request timed out");
  // The resend carries the same nonce; its reply is lost too, then the echo.
  auto again = NextSend(srv);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->req.Nonce, "nonce-c");
  srv->Event("chat.msg", Stored(52, *s, me));
  ASSERT_TRUE(h.emitter->WaitFor("chat:message", 1));
  // The echo has already settled the entry, so neither this reply nor the repeated echo may show
  // the message again. The marker after them makes sure both were handled before the count is
  // checked.
  srv->Reply(again->id, Stored(52, *s, me));  // late reply of the resend
  srv->Event("chat.msg", Stored(52, *s, me));  // and the same nonce echoed twice
  srv->Event("chat.msg", J(Msg(53, Channel(1), "bob", "marker")));
  ASSERT_TRUE(h.emitter->WaitFor("chat:message", 2));
  EXPECT_EQ(Shown("nonce-c"), 1u);
  // Polled because the loop ends on its own thread, a little after the last entry has left the
  // outbox.
  EXPECT_TRUE(WaitUntil([&] { return ChatPeer::Outbox(*h.client) == 0 && !ChatPeer::Running(*h.client); }));
  EXPECT_TRUE(h.emitter->Named("chat:unsent").empty());
}

TEST_F(ChatSending, ResendSucceedsAfterAHistoryPageCachedTheMessage) {
  // The first attempt's reply is lost, but the server stored the message;
  // a history page brings it into the cache before the resend succeeds.
  // The page was told the send is in doubt, so the resend's success must
  // still settle it: one "chat:message" with the nonce, no "chat:unsent".
  auto done = SendAsync(Send("hi", "nonce-h"));
  auto s = NextSend(srv);
  ASSERT_TRUE(s);
  // LoadChatHistory also blocks until it is answered, so it needs its own thread while the first
  // send is still waiting.
  auto page = std::async(std::launch::async, [this] { return h.client->LoadChatHistory(Channel(1), 0); });
  auto req = srv->NextOf("chat.history");
  ASSERT_TRUE(req);
  proto::ChatHistory hist;
  hist.Target = Channel(1);
  hist.Messages = {Msg(70, Channel(1), me, "hi", "nonce-h")};
  srv->Reply(req->id, J(hist));
  ASSERT_TRUE(page.get().ok());
  SendResult r = done.get();  // no reply: the first attempt times out
  // The cached copy from the history page does not settle the first attempt; the caller is still
  // told that the send is in doubt.
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), kErrNotConfirmed));
  auto again = NextSend(srv);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->req.Nonce, "nonce-h");
  srv->Reply(again->id, Stored(70, *again, me));
  // This is the first "chat:message" for the nonce: the page filled the cache without raising one.
  ASSERT_TRUE(h.emitter->WaitFor("chat:message", 1));
  EXPECT_TRUE(WaitUntil([&] { return ChatPeer::Outbox(*h.client) == 0 && !ChatPeer::Running(*h.client); }));
  srv->Event("chat.msg", J(Msg(71, Channel(1), "bob", "marker")));
  ASSERT_TRUE(h.emitter->WaitFor("chat:message", 2));
  EXPECT_EQ(Shown("nonce-h"), 1u);
  EXPECT_TRUE(h.emitter->Named("chat:unsent").empty());
  // The history page and the resend's reply both brought message 70, yet the cache holds it once.
  EXPECT_EQ(IDs(h.client->CachedChat(Channel(1))), (std::vector<uint64_t>{70, 71}));
}

TEST_F(ChatSending, RateLimitedResendWaitsForTheServersDelay) {
  auto done = SendAsync(Send("hi", "nonce-d"));
  auto s = NextSend(srv);
  ASSERT_TRUE(s);
  ASSERT_FALSE(done.get().ok());
  auto second = NextSend(srv);
  ASSERT_TRUE(second);
  // Taken before the refusal is sent, so the measured time covers the whole wait on the client's
  // side.
  const auto limited = std::chrono::steady_clock::now();
  srv->SendText(R"({"t":"err","id":)" + std::to_string(second->id) +
                R"(,"d":{"code":"rate_limited","msg":"slow down","retryAfterMs":700}})");
  auto third = NextSend(srv);
  ASSERT_TRUE(third);
  // The bound sits 50 ms under the server's 700 ms to allow for timer slack, while the ordinary
  // 200 ms resend delay would clearly fail it.
  EXPECT_GE(std::chrono::steady_clock::now() - limited, 650ms);
  EXPECT_EQ(third->req.Nonce, "nonce-d");
  srv->Reply(third->id, Stored(60, *third, me));
  ASSERT_TRUE(h.emitter->WaitFor("chat:message", 1));
  EXPECT_EQ(Shown("nonce-d"), 1u);
}

TEST_F(ChatSending, RefusedResendIsUnsentAndNotMaybeSent) {
  auto done = SendAsync(Send("hi", "nonce-e"));
  ASSERT_TRUE(NextSend(srv));
  ASSERT_FALSE(done.get().ok());
  auto second = NextSend(srv);
  ASSERT_TRUE(second);
  srv->ReplyError(second->id, "forbidden", "no chat here");
  ASSERT_TRUE(h.emitter->WaitFor("chat:unsent", 1));
  // Compared as exact text, so a "maybeSent" member would fail the test. The server's refusal is a
  // definite answer, unlike the unanswered send in DisconnectWhileWaitingIsUnsentNotConnected.
  EXPECT_EQ(J(h.emitter->Named("chat:unsent")[0].payload),
            R"({"chatKey":"channel:1","nonce":"nonce-e","code":"forbidden","error":"forbidden: no chat here"})");
}

// A refusal leaves no doubt about the outcome, so the server's own error comes back without the
// kErrNotConfirmed marker and nothing stays in the outbox to resend.
TEST_F(ChatSending, FirstAttemptRefusalIsReturnedAsIs) {
  auto done = SendAsync(Send("hi"));
  auto s = NextSend(srv);
  ASSERT_TRUE(s);
  srv->ReplyError(s->id, "rate_limited", "slow");
  SendResult r = done.get();
  ASSERT_FALSE(r.ok());
  ASSERT_NE(base::As<proto::Error>(r.error()), nullptr);
  EXPECT_EQ(base::As<proto::Error>(r.error())->Code, "rate_limited");
  EXPECT_FALSE(base::Is(r.error(), kErrNotConfirmed));
  EXPECT_EQ(ChatPeer::Outbox(*h.client), 0u);
}

TEST_F(ChatSending, LinkDroppedWithTwoInFlightResendsEachOnce) {
  auto a = SendAsync(Send("one", "nonce-1"));
  auto b = SendAsync(Send("two", "nonce-2"));
  ASSERT_TRUE(NextSend(srv));
  ASSERT_TRUE(NextSend(srv));
  // Both requests have been read but not answered, so the client cannot know whether either was
  // stored; both calls must end as not confirmed.
  srv->Abort();
  for (auto* f : {&a, &b}) {
    SendResult r = f->get();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(base::Is(r.error(), kErrNotConfirmed)) << r.error().Message();
  }
  SrvSession again = h.AcceptLogin(ChatWelcome());
  ASSERT_TRUE(again);
  // The loop resends one entry at a time, in order, on the new link at once.
  std::map<std::string, Sent> resent;
  for (uint64_t id : {70, 71}) {
    auto s = NextSend(again);
    ASSERT_TRUE(s);
    // Keyed by nonce, so the size check below catches one entry sent twice in place of the other.
    resent[s->req.Nonce] = *s;
    // The reply has to go out before the next NextSend, since the loop holds back the second entry
    // until the first is answered.
    again->Reply(s->id, Stored(id, *s, me));
  }
  ASSERT_EQ(resent.size(), 2u);
  ASSERT_TRUE(h.emitter->WaitFor("chat:message", 2));
  again->Event("chat.msg", Stored(70, resent["nonce-1"], me));
  again->Event("chat.msg", Stored(71, resent["nonce-2"], me));
  again->Event("chat.msg", J(Msg(72, Channel(1), "bob", "marker")));
  ASSERT_TRUE(h.emitter->WaitFor("chat:message", 3));
  EXPECT_EQ(Shown("nonce-1"), 1u);
  EXPECT_EQ(Shown("nonce-2"), 1u);
  // Longer than the 200 ms resend delay, so an entry that was not removed after its reply would
  // turn up here.
  EXPECT_FALSE(NextSend(again, 400ms));
}

TEST_F(ChatSending, DisconnectWhileWaitingIsUnsentNotConnected) {
  auto done = SendAsync(Send("hi", "nonce-f"));
  ASSERT_TRUE(NextSend(srv));
  ASSERT_FALSE(done.get().ok());
  // The call has already returned in doubt, so only the outbox still holds the message.
  // Disconnecting ends that entry with an event instead of keeping it for a later link.
  h.client->Disconnect();
  ASSERT_TRUE(h.emitter->WaitFor("chat:unsent", 1));
  auto u = Parse(J(h.emitter->Named("chat:unsent")[0].payload));
  EXPECT_EQ(u["nonce"], "nonce-f");
  EXPECT_EQ(u["code"], "not_connected");
  // The first attempt reached the server and was never answered, so the message may have been
  // stored after all.
  EXPECT_EQ(u["maybeSent"], true);
  EXPECT_EQ(h.emitter->Named("chat:unsent").size(), 1u);
}

TEST_F(ChatSending, SameNonceTwiceWhileInDoubt) {
  auto first = SendAsync(Send("hi", "nonce-g"));
  ASSERT_TRUE(NextSend(srv));
  ASSERT_FALSE(first.get().ok());
  auto resend = NextSend(srv);  // the loop's resend, left unanswered
  ASSERT_TRUE(resend);
  auto second = SendAsync(Send("hi", "nonce-g"));
  auto s = NextSend(srv);
  ASSERT_TRUE(s);
  SendResult r = second.get();  // times out: no entry of its own, so plain
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(base::Is(r.error(), kErrNotConfirmed));
  EXPECT_TRUE(base::Is(r.error(), signal::ErrRequestTimeout));
  // The one entry is the first call's; the second call with the same nonce neither added another
  // nor removed it.
  EXPECT_EQ(ChatPeer::Outbox(*h.client), 1u);
}

// Each row breaks one rule and must be refused by the client itself, before anything goes on the
// link. The last part sends two requests that come close to a rule but are allowed.
TEST_F(ChatSending, ChecksBeforeSending) {
  proto::ChatSend tooMany = Send("x");
  for (int i = 0; i < 33; ++i) tooMany.Attachments.push_back("f" + std::to_string(i));
  proto::ChatSend badFile = Send("x");
  badFile.Attachments = {".hidden"};
  proto::ChatSend onlySpace = Send("  \n ");
  proto::ChatSend spaceWithFile = Send("  \n ");
  spaceWithFile.Attachments = {"f1"};
  proto::ChatSend badTarget = Send("x");
  badTarget.Target = Channel(0);
  std::string limit(4000, 'x');
  struct Row {
    const char* name;
    proto::ChatSend req;
    std::string code;  // of a server-style Error; "" for a plain error
    std::string text;
  };
  const std::vector<Row> rows = {
      {"target", badTarget, "", "invalid chat target"},
      {"attachments", tooMany, "invalid", "too many attachments"},
      {"attachment id", badFile, "invalid", "invalid attachment id"},
      {"empty", onlySpace, "", "empty message"},
      {"nonce", Send("x", "bad nonce"), "invalid", "invalid nonce"},
      {"too long", Send(limit + "y"), "invalid", "message too long"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Called directly on the test thread, which works because a refused request never waits for
    // the server.
    SendResult res = h.client->SendChat(r.req);
    ASSERT_FALSE(res.ok());
    const auto* se = base::As<proto::Error>(res.error());
    // An empty code stands for an error that is not a proto::Error, so the cast must give null and
    // the text is compared with the whole message.
    if (r.code.empty()) {
      EXPECT_EQ(se, nullptr);
      EXPECT_EQ(res.error().Message(), r.text);
    } else {
      ASSERT_NE(se, nullptr);
      EXPECT_EQ(se->Code, r.code);
      EXPECT_EQ(se->Msg, r.text);
    }
  }
  // One check after the loop covers all rows: a request let through by any of them would be
  // waiting here.
  EXPECT_FALSE(NextSend(srv, 200ms));
  // The limit counts characters: 4000 two-byte ones pass, and white space
  // with a file is sent with empty text.
  std::string wide;
  // 4000 characters of two bytes each make 8000 bytes, which a limit counted in bytes would
  // refuse, while the 4001 one-byte characters in the table are too long.
  for (int i = 0; i < 4000; ++i) wide += "\u00e4";
  for (const proto::ChatSend& ok : {Send(wide), spaceWithFile}) {
    auto done = SendAsync(ok);
    auto s = NextSend(srv);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->req.Text, ok.Text == wide ? wide : "");
    // Deriving the message id from the request id gives the two sends different ids.
    srv->Reply(s->id, Stored(s->id + 100, *s, me));
    EXPECT_TRUE(done.get().ok());
  }
}

// When the welcome is built with false, a timeout leaves nothing in doubt to track: the error is
// the bare timeout, no outbox entry is kept, nothing is resent and no "chat:unsent" follows.
TEST(ChatSendingPlain, WithoutChatNonceATimeOutIsPlain) {
  Harness h(QuickResend());
  SrvSession srv = h.Connected(ChatWelcome(false));
  ASSERT_TRUE(srv);
  auto r = h.client->SendChat(Send("hi"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "chat.send: request timed out");
  EXPECT_FALSE(base::Is(r.error(), kErrNotConfirmed));
  EXPECT_EQ(ChatPeer::Outbox(*h.client), 0u);
  // Takes the original request, which arrived while SendChat was blocking, so the next line looks
  // only for a second one.
  ASSERT_TRUE(srv->NextOf("chat.send"));
  EXPECT_FALSE(srv->NextOf("chat.send", 500ms));
  EXPECT_TRUE(h.emitter->Named("chat:unsent").empty());
  h.client->Disconnect();
  EXPECT_TRUE(h.client->SendChat(Send("hi")).error() == kErrNotConnected);
}

TEST(ChatSendingClock, ExpiresAfterTheLifetimeWithoutALink) {
  // Declared before the harness, which keeps a pointer to it, so the clock outlives the client's
  // threads.
  base::FakeClock clock;
  HarnessOptions o = QuickResend();
  o.clock = &clock;
  o.backoff = [](int) { return std::chrono::hours(1); };  // no reconnect in this test
  Harness h(o);
  SrvSession srv = h.Connected(ChatWelcome());
  ASSERT_TRUE(srv);
  auto done = std::async(std::launch::async, [&] { return h.client->SendChat(Send("hi", "nonce-h")); });
  ASSERT_TRUE(srv->NextOf("chat.send"));
  srv->Abort();
  SendResult r = done.get();
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(base::Is(r.error(), kErrNotConfirmed)) << r.error().Message();
  // The clock may move only once the link is gone and the resend loop is running, so that the loop
  // meets both jumps while it waits without a link.
  ASSERT_TRUE(WaitUntil([&] { return !SessionPeer::HasLink(*h.client) && ChatPeer::Running(*h.client); }));
  // Fake time moves only by these calls, so the entry is 539 s old here and must still be kept;
  // one more second makes 540 s, nine minutes, and it expires.
  clock.Advance(std::chrono::seconds(539));
  // Real time, giving the loop a chance to expire the entry too early before the check that
  // nothing was raised.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(h.emitter->Named("chat:unsent").empty());
  clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(h.emitter->WaitFor("chat:unsent", 1));
  auto u = Parse(J(h.emitter->Named("chat:unsent")[0].payload));
  EXPECT_EQ(u["nonce"], "nonce-h");
  EXPECT_EQ(u["code"], "not_connected");  // its last error: the lost connection
  EXPECT_EQ(u["maybeSent"], true);
}

}  // namespace
}  // namespace voxharbor::core::testing

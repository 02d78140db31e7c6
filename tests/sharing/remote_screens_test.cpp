// Screens of others against the fake server: cleaning and limits, stable
// keys, the watch list and its "screen.watch" requests, its re-map after
// a reconnection, "screen_started" notices, and the up negotiation's
// retries on the link's video peer.
#include <gtest/gtest.h>

#include "tests/session/harness.h"
#include "tests/sharing/fake_capture.h"
#include "tests/sharing/sharing_util.h"

namespace voxharbor::core::testing {
namespace {

// Gives the client screens of another user through welcomes and screen events, and checks what it
// lists, requests and announces. The state holds the screens sorted by id. A watch entry pairs a
// screen's id with its key, and after a new login the key finds the screen under its new id.
// ScreenWatch blocks until the server replies, so it runs in std::async while the test thread
// answers. The last tests turn to the video negotiation: failed offers of the client, and bad
// offers from the server.
std::string ScreenJSON(uint32_t id, uint32_t sid, const std::string& name) {
  return R"({"id":)" + std::to_string(id) + R"(,"sid":)" + std::to_string(sid) + R"(,"kind":"window","name":")" +
         name + R"(","w":1280,"h":720,"fps":30,"viewers":2,"started":100})";
}

// The session is the client's own; bob is always session 8 with UID "u8". His screens all share
// one name, so their keys collide and need a suffix. The ids are added in the order given, which
// need not be ascending.
proto::Welcome WelcomeWithBob(uint32_t session = 5, std::vector<uint32_t> ids = {7, 4}) {
  proto::Welcome w = ScreenWelcome(2, session);
  proto::User bob;
  bob.Session = 8;
  bob.UID = "u8";
  bob.Nick = "bob";
  bob.Channel = 1;
  bob.Role = "user";
  w.Users.push_back(bob);
  for (uint32_t id : ids) {
    proto::ScreenSource s;
    s.ID = id;
    s.Session = 8;
    s.Kind = "monitor";
    s.Name = "name";
    w.Screens.push_back(s);
  }
  return w;
}

TEST(RemoteScreens, KeysWatchListAndUserLeave) {
  SharingRig r;
  r.srv = r.h.Connected(WelcomeWithBob());
  ASSERT_TRUE(r.srv);
  State st = r.h.St();
  ASSERT_EQ(st.Screens.size(), 2u);
  EXPECT_EQ(st.Screens[0].Id, 4u);
  // Equal names are numbered in ascending id order, not in the welcome's order: of 7 and 4, screen
  // 4 gets the plain key and screen 7 the "#2".
  EXPECT_EQ(st.Screens[0].Key, "u8:name");
  EXPECT_EQ(st.Screens[0].Nick, "bob");
  EXPECT_EQ(st.Screens[1].Key, "u8:name#2");

  // The repeated 7 and the unknown 99 are dropped and the order of the rest is kept, so the
  // request carries [7,4].
  auto done = std::async(std::launch::async, [&] { return r.h.client->ScreenWatch({7, 7, 99, 4}); });
  auto watch = r.srv->NextOf("screen.watch", 10s);
  ASSERT_TRUE(watch);
  EXPECT_EQ(watch->d, R"({"ids":[7,4]})");
  r.srv->ReplyError(watch->id, "forbidden", "no");
  EXPECT_EQ(done.get().Message(), "forbidden: no");
  // The list stays as set either way.
  st = r.h.St();
  EXPECT_TRUE(st.Screens[0].Watching && st.Screens[1].Watching);

  // Removing one screen drops its entry; bob leaving drops the rest.
  r.srv->Event("screen.remove", R"({"id":7})");
  ASSERT_TRUE(WaitUntil([&] { return ScreenPeer::Watch(*r.h.client).size() == 1; }));
  r.srv->Event("user.leave", R"({"sid":8})");
  ASSERT_TRUE(r.h.WaitState([](const State& s) { return s.Screens.empty(); }));
  EXPECT_TRUE(ScreenPeer::Watch(*r.h.client).empty());
}

TEST(RemoteScreens, AtMost32WatchedAnd512Held) {
  SharingRig r;
  r.srv = r.h.Connected(WelcomeWithBob(5, {}));
  ASSERT_TRUE(r.srv);
  // Eight more than fit. The client keeps 1 to 512 and ignores 513 to 520; a new screen does not
  // push out an old one, as the last check shows with id 512 at the end.
  for (uint32_t id = 1; id <= 520; ++id) r.srv->Event("screen.add", ScreenJSON(id, 8, "s" + std::to_string(id)));
  r.srv->Event("screen.add", ScreenJSON(0, 8, "zero"));
  ASSERT_TRUE(r.h.WaitState([](const State& s) { return s.Screens.size() == 512; }));
  std::vector<uint32_t> ids;
  for (uint32_t id = 1; id <= 40; ++id) ids.push_back(id);
  auto done = std::async(std::launch::async, [&] { return r.h.client->ScreenWatch(ids); });
  auto watch = r.srv->NextOf("screen.watch", 10s);
  ASSERT_TRUE(watch);
  base::json::Json j = Parse(watch->d);
  // Of the 40 ids the first 32 are sent, so index 31 holds id 32. The rest is cut off without an
  // error.
  ASSERT_EQ(j["ids"].size(), 32u);
  EXPECT_EQ(j["ids"][31], 32);
  r.srv->Reply(watch->id);
  EXPECT_FALSE(done.get());
  EXPECT_EQ(r.h.St().Screens.back().Id, 512u);
}

TEST(RemoteScreens, StartedNoticesFollowTheSetting) {
  SharingRig r;
  r.srv = r.h.Connected(WelcomeWithBob(5, {}));
  ASSERT_TRUE(r.srv);
  r.srv->Event("screen.add", ScreenJSON(21, 8, "Slides"));
  ASSERT_TRUE(r.h.emitter->WaitFor("notify", 1));
  r.srv->Event("screen.add", ScreenJSON(21, 8, "Slides v2"));  // known: an update only
  r.srv->Event("screen.update", ScreenJSON(22, 8, "Quiet"));   // new, but not an add
  // Both later events must have been handled before the notices are counted, since neither of them
  // may add one.
  ASSERT_TRUE(r.h.WaitState([](const State& s) { return s.Screens.size() == 2 && s.Screens[0].Name == "Slides v2"; }));
  auto notes = ScreenNotes(r.h);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Title, "bob started sharing");
  EXPECT_EQ(notes[0].Session, 8u);
  EXPECT_EQ(notes[0].Params["id"], "21");

  Settings s = r.h.client->GetSettings();
  s.Screen.Notify = false;
  ASSERT_FALSE(r.h.client->UpdateSettings(s));
  r.srv->Event("screen.add", ScreenJSON(23, 8, "Silent"));
  // The setting silences the notice only; the screen itself is still listed as the third.
  ASSERT_TRUE(r.h.WaitState([](const State& st) { return st.Screens.size() == 3; }));
  EXPECT_EQ(ScreenNotes(r.h).size(), 1u);
}

TEST(RemoteScreens, ReconnectRemapsTheWatchListByKey) {
  SharingRig r;
  r.srv = r.h.Connected(WelcomeWithBob());
  ASSERT_TRUE(r.srv);
  // Screen 7 is chosen because its key is the one with the suffix: 4 comes first and takes the
  // plain "u8:name".
  auto done = std::async(std::launch::async, [&] { return r.h.client->ScreenWatch({7}); });
  auto watch = r.srv->NextOf("screen.watch", 10s);
  ASSERT_TRUE(watch);
  r.srv->Reply(watch->id);
  ASSERT_FALSE(done.get());

  // The server renumbered bob's screens: "u8:name#2" is now 15.
  r.srv->Abort();
  r.srv = r.h.AcceptLogin(WelcomeWithBob(6, {15, 14}));
  ASSERT_TRUE(r.srv);
  // No call to ScreenWatch precedes this request: the client sends it by itself after the login,
  // with the new id for the old key.
  watch = r.srv->NextOf("screen.watch", 10s);
  ASSERT_TRUE(watch);
  EXPECT_EQ(watch->d, R"({"ids":[15]})");
  r.srv->Reply(watch->id);
  EXPECT_EQ(ScreenPeer::Watch(*r.h.client), (std::vector<WatchEntry>{{15, "u8:name#2"}}));

  // Gone after the next reconnection: nothing is sent.
  r.srv->Abort();
  r.srv = r.h.AcceptLogin(WelcomeWithBob(6, {}));
  ASSERT_TRUE(r.srv);
  EXPECT_FALSE(r.srv->NextOf("screen.watch", 300ms));
  EXPECT_TRUE(ScreenPeer::Watch(*r.h.client).empty());

  // A disconnect empties the list.
  r.srv->Event("screen.add", ScreenJSON(30, 8, "late"));
  // The screen has to be in the state before it is watched, because ScreenWatch drops ids it does
  // not know.
  ASSERT_TRUE(r.h.WaitState([](const State& st) { return st.Screens.size() == 1; }));
  done = std::async(std::launch::async, [&] { return r.h.client->ScreenWatch({30}); });
  watch = r.srv->NextOf("screen.watch", 10s);
  ASSERT_TRUE(watch);
  r.srv->Reply(watch->id);
  ASSERT_FALSE(done.get());
  EXPECT_EQ(ScreenPeer::Watch(*r.h.client).size(), 1u);
  // A lost link keeps the list for the next login, whereas a disconnect by the user clears it at
  // once.
  r.h.client->Disconnect();
  EXPECT_TRUE(ScreenPeer::Watch(*r.h.client).empty());
}

TEST(LinkVideo, ThirdFailedUpNegotiationFailsTheShares) {
  base::FakeClock clock;
  SharingRig r(2, &clock);
  ASSERT_TRUE(r.Connect());
  ASSERT_TRUE(r.Publish(Req("x11:mon:A"), 9));
  auto stream = r.be->WaitStream();
  ASSERT_TRUE(stream);
  // The clock moves on during the retries. Without this unit the share could fail with "no_frames"
  // after 5 s, before the third negotiation does.
  stream->Push(AU(0ms));
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    std::optional<fakeserver::Envelope> offer;
    // The condition also stores the offer it finds. Each round looks for 20 ms of real time and
    // then moves the clock, which lets the client's retry timer fire.
    ASSERT_TRUE(AdvanceUntil(clock, [&] { return (offer = r.srv->NextOf("video.up.offer", 20ms)).has_value(); }));
    base::json::Json j = Parse(offer->d);
    EXPECT_EQ(j["type"], "offer");
    r.srv->ReplyError(offer->id, "forbidden", "no video today");
  }
  ASSERT_TRUE(r.h.emitter->WaitFor("notify", 1));
  auto notes = ScreenNotes(r.h);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Params["code"], "negotiation");
  EXPECT_EQ(notes[0].Body, "could not set up the video connection: forbidden: no video today");
  // Each of the three failures is logged, but the user gets one notice, after the last.
  EXPECT_EQ(r.h.capture->Count("screen share negotiation failed"), 3u);
  // No timer armed after giving up: no fourth offer.
  clock.Advance(5s);
  EXPECT_FALSE(r.srv->NextOf("video.up.offer", 300ms));
}

TEST(LinkVideo, BadDownOffersAreAnsweredWithoutTheLink) {
  SharingRig r;
  ASSERT_TRUE(r.Connect());
  r.srv->Event("video.down.offer", R"({"gen":"x"})");  // does not decode: ignored
  // This one decodes, but its type is "answer", so it fails as a negotiation. The count of 1 shows
  // that the event before it did not get that far.
  r.srv->Event("video.down.offer", R"({"gen":2,"type":"answer","sdp":"v=0"})");
  ASSERT_TRUE(WaitUntil([&] { return r.h.capture->Count("video negotiation failed") == 1; }));
  // Neither event gets an answer, and the connection stays up: a bad offer must not cost the user
  // the link.
  EXPECT_FALSE(r.srv->NextOf("video.down.answer", 200ms));
  EXPECT_EQ(r.h.St().Conn.Status, "connected");
}

}  // namespace
}  // namespace voxharbor::core::testing

/*
 * Feeds JSON events through ApplyEvent against a small fixed server and checks the route, the
 * outcome flags, the effects and the view left behind. The fixture's apply() starts each event
 * with empty effects, while the view, the context and the speakers carry over from one event to
 * the next. Many case tables rely on that and must keep their order; others call SetUp() between
 * cases to start afresh.
 */
#include "client/core/session/view_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voxharbor::core {
namespace {

// The payload is stored as raw JSON text, so decoding happens inside ApplyEvent and malformed
// payloads can be tested as well.
proto::Envelope Ev(std::string type, std::string d) {
  proto::Envelope e;
  e.T = std::move(type);
  e.D.text = std::move(d);
  return e;
}

// Nothing is escaped: a nick may carry JSON escapes, and extra must begin with a comma.
// UserJSON(5, "Dee", 10) gives session 5 the user id "uid5" and the role "user".
std::string UserJSON(uint32_t sid, const std::string& nick, uint64_t ch,
                     const std::string& extra = "") {
  return R"({"sid":)" + std::to_string(sid) + R"(,"uid":"uid)" + std::to_string(sid) +
         R"(","nick":")" + nick + R"(","ch":)" + std::to_string(ch) + R"(,"role":"user")" +
         extra + "}";
}

// The server of every test: the own session 1 ("Me") in channel 10; Ann
// (2) in 10, Bob (3) in 20, Cy (4) in 20; channels 10 and 20 under the
// root, 21 under 20.
class ViewEventsTest : public testing::Test {
 protected:
  // Some tests call this again between cases. It does not reset settings, so a sound switched off
  // stays off within that test.
  void SetUp() override {
    proto::Welcome w;
    w.Session = 1;
    w.UID = "uid1";
    w.Role = "user";
    w.Server.Name = "Home";
    for (auto [id, parent] : {std::pair<uint64_t, uint64_t>{10, 0}, {20, 0}, {21, 20}}) {
      proto::Channel c;
      c.ID = id;
      c.Parent = parent;
      c.Name = "ch" + std::to_string(id);
      // The Channels test sends this same bitrate with its first rename, so that case shows a new
      // name without a codec change.
      c.Codec.Bitrate = 64000;
      w.Channels.push_back(c);
    }
    auto user = [](uint32_t sid, std::string nick, uint64_t ch) {
      proto::User u;
      u.Session = sid;
      u.UID = "uid" + std::to_string(sid);
      u.Nick = std::move(nick);
      u.Channel = ch;
      u.Role = "user";
      return u;
    };
    w.Users = {user(1, "Me", 10), user(2, "Ann", 10), user(3, "Bob", 20), user(4, "Cy", 20)};
    view.Fill(w);
    // A fresh context has null pointers and nickReq false, so the pointers have to be set again
    // after this line.
    ctx = EventContext();
    speakers.clear();
    dms.clear();
    ctx.settings = &settings;
    ctx.speakers = &speakers;
    ctx.dms = &dms;
    // Equals the own nick in the view; otherwise reclaimNick would take it for a pending change
    // and send nothing.
    ctx.localNick = "Me";
  }

  EventOutcome apply(const std::string& type, const std::string& d) {
    // Without this, sounds and notices of earlier events would add up and the exact comparisons
    // would fail.
    fx = Effects();
    return ApplyEvent(view, ctx, Ev(type, d), fx);
  }

  View view;
  Settings settings;
  std::set<uint32_t> speakers;
  std::vector<SavedDM> dms;
  EventContext ctx;
  Effects fx;
};

TEST_F(ViewEventsTest, Routes) {
  struct Case {
    std::string type, d;
    EventRoute route;
  };
  // The dropped cases fail in different ways: a value of the wrong type, a negative session,
  // session 0, channel 0, a channel that is its own parent, and a sort value of 4294967296, which
  // is 2^32 and one too large for 32 unsigned bits.
  std::vector<Case> cases = {
      {"rtc.offer", R"({"type":"offer","sdp":"v=0"})", EventRoute::kMedia},
      {"rtc.candidate", "{}", EventRoute::kMedia},
      {"video.down.offer", "{}", EventRoute::kMedia},
      {"chat.msg", "{}", EventRoute::kChat},
      {"chat.updated", "{}", EventRoute::kChat},
      {"chat.typing", "{}", EventRoute::kChat},
      {"screen.add", "{}", EventRoute::kScreen},
      {"screen.viewers", "{}", EventRoute::kScreen},
      {"weather.update", "{}", EventRoute::kUnknown},
      {"user.join", R"({"sid":"x"})", EventRoute::kDropped},
      {"user.join", UserJSON(0, "Zero", 10), EventRoute::kDropped},
      {"user.update", UserJSON(0, "Zero", 10), EventRoute::kDropped},
      {"user.leave", "[1]", EventRoute::kDropped},
      {"user.move", R"({"sid":-1})", EventRoute::kDropped},
      {"ch.add", R"({"id":0,"name":"zero"})", EventRoute::kDropped},
      {"ch.add", R"({"id":5,"parent":5})", EventRoute::kDropped},
      {"ch.update", R"({"id":10,"sort":4294967296})", EventRoute::kDropped},
      {"poke", R"({"from":"two"})", EventRoute::kDropped},
      {"notice", "7", EventRoute::kDropped},
      {"kicked", R"({"expires":"soon"})", EventRoute::kDropped},
      {"server.update", R"({"name":1})", EventRoute::kDropped},
  };
  // The sizes are compared with this copy at the end, to show that no case added or removed a user
  // or channel.
  const View before = view;
  for (const Case& c : cases) {
    EventOutcome out = apply(c.type, c.d);
    EXPECT_EQ(out.route, c.route) << c.type << " " << c.d;
    EXPECT_FALSE(out.dirty) << c.type;
    EXPECT_TRUE(fx.notes.empty() && fx.sounds.empty()) << c.type;
  }
  EXPECT_EQ(view.users.size(), before.users.size());
  EXPECT_EQ(view.channels.size(), before.channels.size());
}

TEST_F(ViewEventsTest, Joins) {
  struct Case {
    std::string d;
    std::vector<Sound> sounds;
  };
  std::vector<Case> cases = {
      {UserJSON(5, "Dee", 10), {"user_join"}},  // into the own channel
      {UserJSON(6, "Eve", 20), {}},             // elsewhere
      {UserJSON(7, "Fay", 0), {}},              // in no channel
  };
  for (const Case& c : cases) {
    EventOutcome out = apply("user.join", c.d);
    EXPECT_EQ(out.route, EventRoute::kHandled);
    EXPECT_TRUE(out.dirty);
    EXPECT_FALSE(out.urgent);
    EXPECT_TRUE(fx.sync);
    EXPECT_TRUE(fx.whisper);
    EXPECT_EQ(fx.sounds, c.sounds) << c.d;
  }
  // The four users of SetUp plus the three who joined.
  EXPECT_EQ(view.users.size(), 7u);
  settings.Notifications.Sounds["user_join"] = false;
  // Gus joins the own channel, which would play the sound as it did for Dee, so the silence comes
  // from the setting.
  apply("user.join", UserJSON(8, "Gus", 10));
  EXPECT_TRUE(fx.sounds.empty());  // switched off
}

TEST_F(ViewEventsTest, JoinIsCleanedAndRenamesOpenConversation) {
  // Only the conversation with uid5 may be renamed; the uid9 entry shows that others are left
  // alone.
  dms = {{"uid5", "old"}, {"uid9", "x"}};
  // The doubled backslashes reach the decoder as JSON escapes, a direction override and a line
  // break. Cleaning removes both along with the outer spaces, and the avatar "../x" is stored as
  // empty.
  apply("user.join", UserJSON(5, "  D\\u202eee\\n", 10, R"(,"avatar":"../x")"));
  EXPECT_EQ(view.users.at(5).Nick, "Dee");
  EXPECT_EQ(view.users.at(5).AvatarID, "");
  EXPECT_EQ(dms, (std::vector<SavedDM>{{"uid5", "Dee"}, {"uid9", "x"}}));
}

TEST_F(ViewEventsTest, JoinBeyondTheLimitIsNotStored) {
  // Fills the view directly, without events. With four users present and numbers from 100 on, the
  // last one is kMaxViewUsers + 95 if each is stored, so 50000 is a new session only while the
  // limit is below 49905.
  for (uint32_t s = 100; view.users.size() < kMaxViewUsers; ++s) {
    proto::User u;
    u.Session = s;
    view.PutUser(u);
  }
  EventOutcome out = apply("user.join", UserJSON(50000, "Late", 10));
  EXPECT_FALSE(out.dirty);
  EXPECT_TRUE(fx.sounds.empty());
  EXPECT_EQ(view.users.count(50000), 0u);
  // The limit holds for new sessions; Ann is already stored and can still be renamed in a full
  // view.
  apply("user.update", UserJSON(2, "Ann2", 10));  // known sessions still update
  EXPECT_EQ(view.NickOf(2), "Ann2");
  apply("user.move", R"({"sid":50000,"to":10})");  // refers to nothing
  EXPECT_EQ(view.users.count(50000), 0u);
}

TEST_F(ViewEventsTest, Leaves) {
  speakers = {2, 3};
  struct Case {
    uint32_t sid;
    bool handled;
    std::vector<Sound> sounds;
    bool talking;
  };
  // The order matters: the second row for session 4 is a repeat only because the first has removed
  // it.
  std::vector<Case> cases = {
      {2, true, {"user_leave"}, true},  // from the own channel, was talking
      {4, true, {}, false},             // elsewhere
      {4, false, {}, false},            // a second leave of the same session
      {99, false, {}, false},           // unknown
      {1, false, {}, false},            // the own session never leaves this way
  };
  proto::ScreenSource share;
  // Cy's screen share, which has to go when session 4 leaves.
  share.ID = 7;
  share.Session = 4;
  view.screens[7] = share;
  for (const Case& c : cases) {
    EventOutcome out = apply("user.leave", R"({"sid":)" + std::to_string(c.sid) + "}");
    EXPECT_EQ(out.dirty, c.handled) << c.sid;
    EXPECT_EQ(fx.sounds, c.sounds) << c.sid;
    EXPECT_EQ(fx.talking, c.talking) << c.sid;
    EXPECT_EQ(fx.whisper, c.handled) << c.sid;
    // The session is reported as removed once, and not at all when the leave is ignored.
    EXPECT_EQ(fx.removed, c.handled ? std::vector<uint32_t>{c.sid} : std::vector<uint32_t>{});
  }
  // Bob stays, so he is still among the speakers; Ann was erased by her leave.
  EXPECT_EQ(speakers, (std::set<uint32_t>{3}));
  EXPECT_TRUE(view.screens.empty());
  EXPECT_EQ(view.users.count(1), 1u);
}

TEST_F(ViewEventsTest, MovesOfOthers) {
  // Both stay in the set throughout, because a move lists a stream as ended without erasing the
  // speaker.
  speakers = {3, 4};
  struct Case {
    uint32_t sid;
    uint64_t to;
    bool dirty;
    std::vector<Sound> sounds;
    std::vector<uint32_t> ended;
  };
  // Each row starts where the previous one left the user: Bob goes from 20 to 10, stays there on
  // the repeat, then goes from 10 to 21.
  std::vector<Case> cases = {
      {3, 10, true, {"user_join"}, {}},   // into the own channel: stays routed
      {3, 10, false, {}, {}},             // the same move again changes nothing
      {3, 21, true, {"user_leave"}, {3}}, // out of it: its stream ends
      {4, 21, true, {}, {4}},             // between other channels
      {99, 10, false, {}, {}},            // unknown session
  };
  for (const Case& c : cases) {
    // The "from" value 1 names no channel of this server. The sounds still come out right because
    // the old channel is read from the view.
    EventOutcome out = apply("user.move", R"({"sid":)" + std::to_string(c.sid) + R"(,"from":1,"to":)" +
                                              std::to_string(c.to) + "}");
    EXPECT_EQ(out.dirty, c.dirty) << c.sid << "->" << c.to;
    EXPECT_FALSE(out.urgent);
    EXPECT_EQ(fx.sounds, c.sounds) << c.sid << "->" << c.to;
    EXPECT_EQ(fx.ended, c.ended) << c.sid << "->" << c.to;
  }
}

TEST_F(ViewEventsTest, OwnMoveSwitchesChannelAndEndsUnroutedSpeakers) {
  speakers = {2, 3, 4, 77};  // 77 is not in the view
  // Cy is in the channel being joined, so only the mute can end his stream.
  view.users.at(4).ServerMuted = true;
  EventOutcome out = apply("user.move", R"({"sid":1,"to":20})");
  EXPECT_TRUE(out.urgent);
  EXPECT_TRUE(out.myChannel);
  EXPECT_TRUE(fx.sync);
  EXPECT_TRUE(fx.whisper);
  EXPECT_EQ(fx.sounds, (std::vector<Sound>{"channel_switch"}));
  // Ann is left behind in 10, Cy is muted and 77 has no record. The order is ascending because the
  // speakers are a std::set.
  EXPECT_EQ(fx.ended, (std::vector<uint32_t>{2, 4, 77}));  // Bob in 20 stays
  EXPECT_EQ(speakers.size(), 4u);  // the speaker map itself is unchanged
  EXPECT_EQ(view.MyChannel(), 20u);
}

TEST_F(ViewEventsTest, OwnUpdates) {
  struct Case {
    std::string name, extra;
    uint64_t ch;
    bool dirty, urgent, sync, myChannel;
    std::string role;
  };
  // Every row also sends the nick "Other". The first shows that this alone marks nothing dirty, so
  // the flags in the later rows come from the other members.
  std::vector<Case> cases = {
      {"nick only", "", 10, false, false, false, false, "user"},
      {"mute, away, status",
       R"(,"muted":true,"deaf":true,"away":true,"awayMsg":"brb","status":"busy")", 10, false,
       false, false, false, "user"},
      {"server mute", R"(,"serverMuted":true)", 10, true, true, true, false, "user"},
      {"avatar", R"(,"avatar":"a1")", 10, true, false, false, false, "user"},
      {"channel", "", 20, true, true, true, true, "user"},
  };
  for (const Case& c : cases) {
    // Each case needs the original record as the old state; otherwise a later row would also be
    // compared with the mute or avatar set before it.
    SetUp();
    EventOutcome out = apply("user.update", UserJSON(1, "Other", c.ch, c.extra));
    EXPECT_EQ(out.dirty, c.dirty) << c.name;
    EXPECT_EQ(out.urgent, c.urgent) << c.name;
    EXPECT_EQ(fx.sync, c.sync) << c.name;
    EXPECT_EQ(out.myChannel, c.myChannel) << c.name;
    EXPECT_EQ(view.role, c.role) << c.name;
    // Even when nothing is marked dirty, the server's record goes into the view, where reclaimNick
    // later reads the own nick.
    EXPECT_EQ(view.users.at(1).Nick, "Other") << c.name;  // stored all the same
  }
}

TEST_F(ViewEventsTest, OwnRoleChangeRecomputesRights) {
  std::string d = UserJSON(1, "Me", 10);
  // The 13 characters replaced are exactly "role":"user" with its quotes; for "mod" below it is
  // 12.
  d.replace(d.find(R"("role":"user")"), 13, R"("role":"mod")");
  EventOutcome out = apply("user.update", d);
  EXPECT_TRUE(out.urgent);
  EXPECT_EQ(view.role, "mod");
  EXPECT_TRUE(view.perms.Kick);
  EXPECT_FALSE(view.perms.Ban);
  d.replace(d.find(R"("role":"mod")"), 12, R"("role":"boss")");
  out = apply("user.update", d);
  // SetRole reports no change for "boss", so the rights of "mod" stay in force.
  EXPECT_FALSE(out.urgent);  // unknown roles change nothing
  EXPECT_EQ(view.role, "mod");
}

TEST_F(ViewEventsTest, UpdatesOfOthers) {
  // Bob and Ann are talking, so any wrongly ended stream of theirs would show up in fx.ended.
  speakers = {2, 3};
  apply("user.update", UserJSON(2, "Ann", 10, R"(,"serverMuted":true)"));
  EXPECT_EQ(fx.ended, (std::vector<uint32_t>{2}));
  EXPECT_FALSE(fx.sync);  // same user id
  apply("user.update", UserJSON(2, "Ann", 10, R"(,"serverMuted":true)"));
  EXPECT_TRUE(fx.ended.empty());  // already muted: nothing new
  // Bob comes from 20 into the own channel. He is checked after the move, when he is in 10 and not
  // muted, so his stream goes on.
  apply("user.update", UserJSON(3, "Bob", 10));
  EXPECT_EQ(fx.sounds, (std::vector<Sound>{"user_join"}));
  EXPECT_TRUE(fx.ended.empty());  // now routed
  // Session 9 has no old record, so this counts as a new user although it is not a join.
  EventOutcome out = apply("user.update", UserJSON(9, "New", 20));
  EXPECT_TRUE(out.dirty);  // an update of an unknown session stores it
  EXPECT_TRUE(fx.sync);
  EXPECT_TRUE(fx.whisper);
  apply("user.update", UserJSON(9, "New", 20));
  EXPECT_FALSE(fx.sync);  // the same again: nothing to re-route
  std::string other = UserJSON(9, "New", 20);
  // The first match of uid9 is the value, since the key is followed by a quote, so only the user
  // id changes.
  other.replace(other.find("uid9"), 4, "zzz9");
  apply("user.update", other);
  EXPECT_TRUE(fx.sync);  // another identity behind the session
  EXPECT_TRUE(fx.whisper);
  // Looking up by user id must find the session under its new identity.
  EXPECT_EQ(view.SessionsOf("zzz9"), std::vector<uint32_t>{9});
}

TEST_F(ViewEventsTest, Channels) {
  struct Case {
    std::string name, type, d;
    bool dirty, sync, whisper;
  };
  // The rows build on each other: the music row keeps the bitrate 96000 from the row before, so
  // the music flag is the only difference. Payloads for channel 10 have no parent, which matches
  // the root set in SetUp and keeps whisper false. Channel 21 goes from parent 20 to 10 and sets
  // it.
  std::vector<Case> cases = {
      {"own renamed", "ch.update", R"({"id":10,"name":"Lobby","codec":{"bitrate":64000}})", true,
       false, false},
      {"own bitrate", "ch.update", R"({"id":10,"name":"Lobby","codec":{"bitrate":96000}})", true,
       true, false},
      {"own music", "ch.update",
       R"({"id":10,"name":"Lobby","codec":{"bitrate":96000,"music":true}})", true, true, false},
      {"own no voice", "ch.update",
       R"({"id":10,"name":"Lobby","noVoice":true,"codec":{"bitrate":96000,"music":true}})", true,
       true, false},
      {"other bitrate", "ch.update", R"({"id":20,"name":"x","codec":{"bitrate":8000}})", true,
       false, false},
      {"moved", "ch.update", R"({"id":21,"parent":10,"name":"sub"})", true, false, true},
      {"new", "ch.add", R"({"id":30,"parent":20,"name":"new"})", true, false, true},
      {"added twice", "ch.add", R"({"id":30,"parent":20,"name":"new"})", true, false, false},
      {"removed", "ch.remove", R"({"id":30})", true, false, true},
      {"removed unknown", "ch.remove", R"({"id":31})", true, false, true},
  };
  for (const Case& c : cases) {
    // The second add of channel 30 still marks the view dirty, but the parent is the same, so
    // whisper stays false.
    EventOutcome out = apply(c.type, c.d);
    EXPECT_EQ(out.dirty, c.dirty) << c.name;
    EXPECT_EQ(fx.sync, c.sync) << c.name;
    EXPECT_EQ(fx.whisper, c.whisper) << c.name;
  }
  EXPECT_EQ(view.channels.at(10).Name, "Lobby");
  EXPECT_EQ(view.channels.at(21).Parent, 10u);
  EXPECT_EQ(view.channels.count(30), 0u);
}

TEST_F(ViewEventsTest, ChannelDescriptionsStayInTheBudget) {
  const std::string desc(8192, 'd');
  // 200 channels of 8192 bytes offer 1638400 bytes in all, which must be at least kMaxDescBytes
  // for the budget to fill up.
  for (int id = 100; id < 300; ++id) {
    apply("ch.add", R"({"id":)" + std::to_string(id) + R"(,"name":"c","desc":")" + desc + "\"}");
  }
  EXPECT_EQ(view.descSize, kMaxDescBytes);
  apply("ch.remove", R"({"id":100})");
  // Channel 100 was the first added, so its description was stored in full and removing it frees
  // all 8192 bytes.
  EXPECT_EQ(view.descSize, kMaxDescBytes - 8192);
  apply("ch.add", R"({"id":400,"name":"c","desc":")" + desc + "\"}");
  // The new description fits exactly into the space just freed, which shows that removal gives
  // budget back.
  EXPECT_EQ(view.channels.at(400).Description.size(), 8192u);
  EXPECT_EQ(view.descSize, kMaxDescBytes);
}

TEST_F(ViewEventsTest, ServerUpdateIsCleaned) {
  // In a raw string the backslashes reach the decoder as they are, so they need no doubling here.
  EventOutcome out = apply("server.update", R"({"name":"\u202eNew\n","maxUsers":5})");
  EXPECT_TRUE(out.dirty);
  ASSERT_TRUE(view.server);
  EXPECT_EQ(view.server->Name, "New");
  EXPECT_EQ(view.server->MaxUsers, 5);
}

TEST_F(ViewEventsTest, Pokes) {
  struct Case {
    std::string d, title, body;
    uint32_t session;
    std::map<std::string, std::string> params;
  };
  // In turn: a nick from the payload that needs cleaning, a missing nick taken from the view, a
  // sender the view does not know, and a message of 300 characters cut to 256.
  std::vector<Case> cases = {
      {R"({"from":2,"fromNick":" Annie\u202e ","msg":"hey"})", "Annie", "hey", 2,
       {{"nick", "Annie"}, {"message", "hey"}, {"session", "2"}, {"uid", "uid2"}}},
      {R"({"from":2,"msg":"hey"})", "Ann", "hey", 2,
       {{"nick", "Ann"}, {"message", "hey"}, {"session", "2"}, {"uid", "uid2"}}},
      {R"({"from":99,"msg":"a\nb"})", "", "a\nb", 99,
       {{"nick", ""}, {"message", "a\nb"}, {"session", "99"}}},
      {R"({"from":3,"msg":")" + std::string(300, 'm') + "\"}", "Bob", std::string(256, 'm'), 3,
       {{"nick", "Bob"}, {"message", std::string(256, 'm')}, {"session", "3"}, {"uid", "uid3"}}},
  };
  for (const Case& c : cases) {
    EventOutcome out = apply("poke", c.d);
    EXPECT_FALSE(out.dirty);
    ASSERT_EQ(fx.notes.size(), 1u) << c.d;
    const Notification& n = fx.notes[0];
    EXPECT_EQ(n.Kind, "poke");
    EXPECT_EQ(n.Code, "poke");
    EXPECT_EQ(n.Level, "info");
    EXPECT_EQ(n.Title, c.title) << c.d;
    EXPECT_EQ(n.Body, c.body) << c.d;
    EXPECT_EQ(n.Session, c.session);
    // The whole map is compared, so for session 99 this also checks that there is no "uid" entry.
    EXPECT_EQ(n.Params, c.params) << c.d;
    EXPECT_EQ(fx.sounds, (std::vector<Sound>{"poke"}));
  }
}

TEST_F(ViewEventsTest, Notices) {
  struct Case {
    std::string level, wantLevel;
    std::size_t chars, wantChars;
  };
  std::vector<Case> cases = {
      {"warn", "warn", 10, 10},  {"error", "error", 10, 10}, {"info", "info", 10, 10},
      {"fatal", "info", 10, 10}, {"", "info", 4000, 4000},   {"WARN", "info", 5000, 4000},
  };
  for (const Case& c : cases) {
    std::string text;
    // Each character takes two bytes in UTF-8. A text of 5000 is cut to 4000 characters, or 8000
    // bytes; a limit counted in bytes would leave half as many.
    for (std::size_t i = 0; i < c.chars; ++i) text += "\xc3\xa9";
    apply("notice", R"({"level":")" + c.level + R"(","text":")" + text + "\"}");
    ASSERT_EQ(fx.notes.size(), 1u);
    const Notification& n = fx.notes[0];
    EXPECT_EQ(n.Kind, "notice");
    EXPECT_EQ(n.Level, c.wantLevel) << c.level;
    EXPECT_EQ(n.Title, "Home");
    EXPECT_EQ(n.Body.size(), 2 * c.wantChars);
    EXPECT_EQ(n.Params.at("level"), c.wantLevel);
    EXPECT_EQ(n.Params.at("server"), "Home");
    EXPECT_EQ(n.Params.at("text"), n.Body);
    // Unlike a poke, a notice plays no sound.
    EXPECT_TRUE(fx.sounds.empty());
  }
}

TEST_F(ViewEventsTest, Kicks) {
  struct Case {
    std::string d, code, title, body, msg;
    EndInfo info;
    std::map<std::string, std::string> params;
  };
  // Besides plain kicks and bans, the rows cover an expiry of -4 that becomes 0, a replaced
  // session whose name and message are ignored, an unknown reason treated as a kick, and text with
  // control characters. In the unknown case the expiry 9 is ignored too, as only bans carry one.
  std::vector<Case> cases = {
      {R"({"reason":"kick","by":"Mod","msg":"go away"})", "kicked", "Kicked from the server",
       "Mod: go away", "Kicked from the server (Mod: go away)", {"kick", "Mod", "go away", 0},
       {{"by", "Mod"}, {"reason", "go away"}}},
      {R"({"reason":"ban","by":"Mod","expires":1700000000000})", "banned",
       "Banned from the server", "by Mod", "Banned from the server (by Mod)",
       {"ban", "Mod", "", 1700000000000}, {{"by", "Mod"}, {"reason", ""}, {"expires", "1700000000000"}}},
      {R"({"reason":"ban","msg":"spam","expires":-4})", "banned", "Banned from the server", "spam",
       "Banned from the server (spam)", {"ban", "", "spam", 0}, {{"by", ""}, {"reason", "spam"}}},
      {R"({"reason":"replaced","by":"Mod","msg":"x","expires":9})", "replaced",
       "Logged in again elsewhere", "", "Logged in again elsewhere", {"replaced", "", "", 0},
       {{"by", ""}, {"reason", ""}}},
      {R"({"reason":"whatever","expires":9})", "kicked", "Kicked from the server", "",
       "Kicked from the server", {"kick", "", "", 0}, {{"by", ""}, {"reason", ""}}},
      {R"({"by":"\u202eM\nod","msg":" bye\u0000 "})", "kicked", "Kicked from the server",
       "Mod: bye", "Kicked from the server (Mod: bye)", {"kick", "Mod", "bye", 0},
       {{"by", "Mod"}, {"reason", "bye"}}},
  };
  for (const Case& c : cases) {
    EventOutcome out = apply("kicked", c.d);
    ASSERT_TRUE(out.kicked) << c.d;
    EXPECT_EQ(out.kicked->code, c.code) << c.d;
    EXPECT_EQ(out.kicked->msg, c.msg) << c.d;
    EXPECT_EQ(out.kicked->info, c.info) << c.d;
    ASSERT_EQ(fx.notes.size(), 1u);
    const Notification& n = fx.notes[0];
    EXPECT_EQ(n.Kind, c.code);
    EXPECT_EQ(n.Code, c.code);
    EXPECT_EQ(n.Title, c.title);
    EXPECT_EQ(n.Body, c.body) << c.d;
    EXPECT_EQ(n.Level, "error");
    // An exact match, so an "expires" entry with a zero or ignored expiry would fail here.
    EXPECT_EQ(n.Params, c.params) << c.d;
  }
}

TEST_F(ViewEventsTest, ReclaimNickWhenTheHolderLeaves) {
  // Wanted "ann"; the server granted "Me" because Ann held it in another
  // letter case.
  ctx.wantNick = "ann";
  EventOutcome out = apply("user.update", UserJSON(3, "Bob2", 20));
  EXPECT_FALSE(out.reclaimNick);  // Bob's old nick is not the wanted one
  // Ann's leave frees "Ann", which equals "ann" apart from letter case, and nobody else holds it.
  out = apply("user.leave", R"({"sid":2})");
  ASSERT_TRUE(out.reclaimNick);
  EXPECT_EQ(*out.reclaimNick, "ann");
  EXPECT_TRUE(ctx.nickReq);
  // While it is in flight nothing more is sent.
  apply("user.join", UserJSON(2, "ANN", 10));
  out = apply("user.update", UserJSON(2, "Zed", 10));
  EXPECT_FALSE(out.reclaimNick);
}

TEST_F(ViewEventsTest, ReclaimNickConditions) {
  struct Case {
    std::string name;
    std::string want, localNick;
    bool othersHoldIt;
    bool sent;
  };
  // One condition differs per row, while the event stays the same: Ann becomes "Annie" and frees
  // "Ann".
  std::vector<Case> cases = {
      {"renamed holder", "ann", "Me", false, true},
      {"no wanted nick", "", "Me", false, false},
      {"own change pending", "ann", "Pending", false, false},
      {"another still holds it", "ann", "Me", true, false},
      {"freed nick is another", "bob", "Me", false, false},
  };
  for (const Case& c : cases) {
    // Also clears nickReq, which the first row leaves set and which would block the others.
    SetUp();
    ctx.wantNick = c.want;
    ctx.localNick = c.localNick;
    // The letter case differs from the wanted nick, so this shows that holders are compared
    // without regard to case.
    if (c.othersHoldIt) apply("user.join", UserJSON(8, "aNN", 20));
    EventOutcome out = apply("user.update", UserJSON(2, "Annie", 10));  // Ann renames
    EXPECT_EQ(out.reclaimNick.has_value(), c.sent) << c.name;
    EXPECT_EQ(ctx.nickReq, c.sent) << c.name;
  }
  // Already holding the wanted nick exactly: nothing to reclaim.
  SetUp();
  ctx.wantNick = "Me";
  // Ann's "me" matches the wanted "Me" when case is ignored, so only the exact match with the own
  // nick can stop the request.
  view.users.at(2).Nick = "me";
  EXPECT_FALSE(apply("user.leave", R"({"sid":2})").reclaimNick);
}

}  // namespace
}  // namespace voxharbor::core

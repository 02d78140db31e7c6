// The Welcome's lists are read within the client's limits (proto's
// kWelcomeUsers and the rest): what the user sees must be what reading
// every entry and cleaning afterwards gave. Each case reads one text both
// ways, the whole lists (as before) and the Welcome's own description,
// and compares the view, the screens, the direct-message summaries and the
// features the client finds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "client/core/chat/server_state.h"
#include "client/core/effects.h"
#include "client/core/list_text_test_util.h"
#include "client/core/screen/screen_rules.h"
#include "client/core/session/view.h"
#include "proto/messages.h"

namespace voxharbor::core {
namespace {

namespace json = base::json;

// Whole: a Welcome read with every list entry kept.
struct Whole {
  proto::Welcome w;
};
// Names the Welcome's members one by one with plain Field calls, so the lists arrive uncut and any
// limit is applied later, by the View and WelcomeDMs. A member missing here would stay empty on
// this side only and make the comparison fail or mean nothing.
void FromJSON(json::Reader& in, Whole& v) {
  json::ObjectReader r(in);
  r.Field("session", v.w.Session)
      .Field("uid", v.w.UID)
      .Field("role", v.w.Role)
      .Field("server", v.w.Server)
      .Field("channels", v.w.Channels)
      .Field("users", v.w.Users)
      .Field("perms", v.w.Perms)
      .Field("iceServers", v.w.ICEServers)
      .Field("limits", v.w.Limits)
      .Field("chatSeq", v.w.ChatSeq)
      .Field("dms", v.w.DMs)
      .Field("features", v.w.Features)
      .Field("screens", v.w.Screens);
}

// Seen: what the client makes of a Welcome.
struct Seen {
  std::vector<std::string> users, channels, screens;
  int64_t descSize = 0;
  DMBook book;
  ServerState entry;
  std::vector<Notification> notes;
  std::vector<Sound> sounds;
  std::vector<bool> features;
};

// Turns each record into its id and JSON text, so that a mismatch prints readably. A record that
// cannot be encoded gives its error message instead, which keeps the entry in the list and the
// counts comparable.
template <class Map>
std::vector<std::string> Texts(const Map& m) {
  std::vector<std::string> out;
  for (const auto& [id, rec] : m) {
    auto text = json::Marshal(rec);
    out.push_back(std::to_string(id) + " " + (text.ok() ? *text : text.error().Message()));
  }
  return out;
}

// Runs both Welcomes through the same steps with a fresh View, book and entry, so a difference in
// the result can come only from what was read.
Seen SeenOf(const proto::Welcome& w) {
  Seen s;
  View v;
  v.Fill(w);
  for (const proto::ScreenSource& sc : w.Screens) v.PutScreen(sc);
  s.users = Texts(v.users);
  s.channels = Texts(v.channels);
  s.screens = Texts(v.screens);
  s.descSize = v.descSize;
  Effects fx;
  // The inputs are fixed: the time must not differ between the two runs, and "own" is the uid that
  // one of the summaries below carries.
  WelcomeInputs in;
  in.ownUID = "own";
  in.nowMs = 1000;
  WelcomeDMs(s.entry, w, in, s.book, fx);
  s.notes = fx.notes;
  s.sounds = fx.sounds;
  // One flag for each feature the client knows, instead of the lists themselves: the bounded
  // Welcome may hold fewer entries as long as HasFeature gives the same answers.
  for (const std::string& f : proto::ClientFeatures()) s.features.push_back(proto::HasFeature(w.Features, f));
  return s;
}

// The nick is pasted in without escaping, so it must not hold quotes or backslashes; the same goes
// for the texts given to the helpers below.
std::string User(std::size_t sid, const std::string& nick = "n") {
  return R"({"sid":)" + std::to_string(sid) + R"(,"nick":")" + nick + R"("})";
}
std::string Chan(std::size_t id, std::size_t parent, const std::string& name = "c",
                 const std::string& desc = "") {
  return R"({"id":)" + std::to_string(id) + R"(,"parent":)" + std::to_string(parent) +
         R"(,"name":")" + name + R"(","desc":")" + desc + R"("})";
}
std::string Screen(std::size_t id, const std::string& name = "s") {
  return R"({"id":)" + std::to_string(id) + R"(,"sid":1,"kind":"window","name":")" + name + R"("})";
}
// lastId follows from unread, so two summaries for one uid differ in both: unread 2 gives lastId
// 14, unread 5 gives 35.
std::string DM(const std::string& uid, int unread, const std::string& preview = "p") {
  return R"({"uid":")" + uid + R"(","nick":"x","unread":)" + std::to_string(unread) +
         R"(,"lastId":)" + std::to_string(unread * 7) + R"(,"preview":")" + preview + R"("})";
}
// Adding 1000000000 keeps the number at ten digits, so each uid made here has the same length:
// Uid(1) is "u1000000001abcdefgh", 19 characters.
std::string Uid(std::size_t i) { return "u" + std::to_string(1000000000 + i) + "abcdefgh"; }

// The members follow a comma in the final text, so an empty string here would make the JSON
// invalid.
struct Case {
  const char* name;
  std::string members;  // the Welcome's members after "session"
};

TEST(ViewWelcome, ReadingWithinTheLimitsShowsWhatReadingEverythingShowed) {
  const std::size_t kUsers = kMaxViewUsers, kChannels = kMaxViewChannels;
  // The big lists first reach a limit and then go on. In the second users case two halves fill it,
  // after which session 5 may still change, ending as "later still", while kUsers + 1 is refused
  // both times. The summaries count entries, not distinct uids: six written out plus 44 made by
  // Many are 50, so Uid(90) is the fifty-first and falls away, while the second Uid(1) with unread
  // 5 still counts.
  const Case cases[] = {
      {"users: session 0 skipped, a repeated session overwrites in place",
       R"("users":[)" + Join({User(0, "z"), User(3, "a"), User(3, "b"), "{}", User(4), User(3, "c"),
                              "null", User(0, "y")}) +
           "]"},
      {"users: the first distinct sessions kept, later entries of a kept one overwrite it",
       R"("users":[)" +
           Join(Many(1, kUsers / 2, [](std::size_t i) { return User(i); }) + std::vector{User(0)} +
                Many(kUsers / 2 + 1, kUsers / 2, [](std::size_t i) { return User(i); }) +
                std::vector{User(kUsers + 1, "dropped"), User(5, "late"), User(0, "zero"),
                            User(kUsers + 1, "dropped again"), User(kUsers + 2), User(kUsers, "last"),
                            User(5, "later still")}) +
           "]"},
      {"users: a list given twice reads from its last occurrence, keys without regard to case",
       R"("users":[)" + Join(Many(1, kUsers + 5, [](std::size_t i) { return User(i); })) +
           R"(],"USERS":[)" + Join({User(9, "a"), User(9, "b"), User(0)}) + "]"},
      {"users: null", R"("users":null)"},
      {"channels: invalid ones skipped, also for a kept id",
       R"("channels":[)" + Join({Chan(5, 1, "a", "one"), Chan(5, 5, "b"), Chan(0, 3, "c"),
                                 Chan(6, 5, "d", "two"), Chan(5, 2, "e", "three"), Chan(6, 6, "f")}) +
           "]"},
      {"channels: the first distinct ids kept, descriptions counted once per channel",
       R"("channels":[)" +
           Join(Many(1, kChannels, [](std::size_t i) { return Chan(i, 0, "c", "d" + std::to_string(i)); }) +
                std::vector{Chan(kChannels + 1, 0, "dropped", "gone"), Chan(7, 0, "late", std::string(300, 'x')),
                            Chan(kChannels, kChannels, "invalid"), Chan(8, 1, "again", ""),
                            Chan(kChannels + 1, 0, "dropped again")}) +
           "]"},
      {"screens: id 0 skipped, the first 512 distinct ids kept, repeats overwrite",
       R"("features":["screen1"],"screens":[)" +
           Join(std::vector{Screen(0), Screen(2, "a")} +
                Many(1, kMaxScreens + 3, [](std::size_t i) { return Screen(i); }) +
                std::vector{Screen(2, "late"), Screen(kMaxScreens + 9, "dropped"), Screen(0, "zero")}) +
           "]"},
      {"summaries: only the first 50, in their order, whatever they hold",
       R"("chatSeq":4,"dms":[)" +
           Join(std::vector{DM(Uid(1), 2, "first"), DM("", 3), DM("own", 4), DM(Uid(2), 0),
                            DM(Uid(3), 1, ""), DM(Uid(1), 5, "again")} +
                Many(10, 44, [](std::size_t i) { return DM(Uid(i), static_cast<int>(i % 3)); }) +
                std::vector{DM(Uid(90), 9, "past the fiftieth"), DM(Uid(1), 9, "past it too")}) +
           "]"},
      {"features: unknown and repeated ones, a known one after many others",
       R"("features":[)" +
           Join(Many(0, 40, [](std::size_t i) { return "\"f" + std::to_string(i) + "\""; }) +
                std::vector<std::string>{R"("")", R"("screen1")", R"("Screen1")", R"("screen1")",
                                         R"("chatnonce1")"}) +
           "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = R"({"session":3,)" + c.members + "}";
    Whole whole;
    ASSERT_FALSE(json::Unmarshal(text, whole));
    proto::Welcome bounded;
    ASSERT_FALSE(json::Unmarshal(text, bounded));
    const Seen before = SeenOf(whole.w), after = SeenOf(bounded);
    EXPECT_EQ(after.users, before.users);
    EXPECT_EQ(after.channels, before.channels);
    // The channel case replaces "d7" by 300 bytes and "d8" by nothing, so counting a repeated
    // channel twice, or keeping its old share, would show here.
    EXPECT_EQ(after.descSize, before.descSize);
    EXPECT_EQ(after.screens, before.screens);
    EXPECT_EQ(after.book, before.book);
    EXPECT_EQ(after.entry, before.entry);
    EXPECT_EQ(after.notes, before.notes);
    EXPECT_EQ(after.sounds, before.sounds);
    EXPECT_EQ(after.features, before.features);
  }
}

// A value that does not fit fails the Welcome with the same error, also
// among the entries that are not kept.
TEST(ViewWelcome, AnEntryThatDoesNotFitFailsAsBeforeAlsoBeyondTheLimits) {
  // The list already exceeds the user limit by two distinct sessions and ends with a session 0, so
  // whatever is appended comes after entries that are not kept.
  const std::string users =
      Join(Many(1, kMaxViewUsers + 2, [](std::size_t i) { return User(i); }) + std::vector{User(0)});
  // The bad value sits in the last entry of each text. Some of those entries would be dropped
  // anyway, such as the 61st summary or the screen with id 0, yet their members must still be
  // checked; session 7 is a kept one.
  const std::string texts[] = {
      R"({"users":[)" + users + R"(,{"sid":-1}]})",
      R"({"users":[)" + users + R"(,{"sid":7,"nick":5}]})",
      R"({"dms":[)" + Join(Many(0, 60, [](std::size_t i) { return DM(Uid(i), 1); })) + R"(,{"unread":"x"}]})",
      R"({"screens":[)" + Join(Many(1, kMaxScreens + 1, [](std::size_t i) { return Screen(i); })) +
          R"(,{"id":0,"w":1.5}]})",
      R"({"features":["a","b",7]})",
      R"({"channels":[{"id":1},{"id":1},{"id":0,"sort":"x"}]})",
  };
  for (const std::string& text : texts) {
    // The texts are very long and differ at the end, so the last 40 characters identify the
    // failing one.
    SCOPED_TRACE(text.size() > 40 ? text.substr(text.size() - 40) : text);
    Whole whole;
    proto::Welcome bounded;
    const base::Error before = json::Unmarshal(text, whole);
    const base::Error after = json::Unmarshal(text, bounded);
    // Both reads must fail before the messages are compared, or two successes could pass as equal.
    ASSERT_TRUE(before);
    ASSERT_TRUE(after);
    EXPECT_EQ(after.Message(), before.Message());
  }
}

}  // namespace
}  // namespace voxharbor::core

// A chat message's attachments, mentions and reactions are read within
// what the chat cleaning keeps of them: what the user sees must be what
// reading every entry and cleaning afterwards gave. Each case reads one
// text both ways, the whole lists and the message's own description, and
// compares the cleaned messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"
#include "client/core/chat/chat_rules.h"
#include "client/core/list_text_test_util.h"
#include "proto/messages.h"

// A namespace of its own: unity builds put test files together.
namespace voxharbor::core::chat_message_read {
namespace {

namespace json = base::json;

// Whole: a message read with every list entry kept.
struct Whole {
  proto::ChatMessage m;
};
// Reads the fields one by one into the plain members, so the message's own FromJSON, which bounds
// the lists, is not used. A message field missing here would stay empty on this side and make the
// comparison fail wherever a case sets it.
void FromJSON(json::Reader& in, Whole& v) {
  json::ObjectReader r(in);
  r.Field("id", v.m.ID)
      .Field("target", v.m.Target)
      .Field("fromUid", v.m.FromUID)
      .Field("fromNick", v.m.FromNick)
      .Field("fromSid", v.m.FromSession)
      .Field("text", v.m.Text)
      .Field("ts", v.m.TS)
      .Field("editedTs", v.m.EditedTS)
      .Field("deleted", v.m.Deleted)
      .Field("replyTo", v.m.ReplyTo)
      .Field("attachments", v.m.Attachments)
      .Field("reactions", v.m.Reactions)
      .Field("nonce", v.m.Nonce)
      .Field("mentions", v.m.Mentions);
}

// Seen: the cleaned message as the page gets it, and whether it is kept.
std::string Seen(proto::ChatMessage m) {
  // The text limit is 4000, the own uid is "own", and channel 7 is the only one that exists, so a
  // case with channel 8 has an unknown target.
  ChatRules rules{4000, "own", [](uint64_t id) { return id == 7; }};
  const bool kept = SanitizeMessage(m, rules);
  // The message is written out even when it was dropped, so the comparison also covers what the
  // cleaning left in it.
  auto text = json::Marshal(m);
  return std::string(kept ? "kept " : "dropped ") + (text.ok() ? *text : text.error().Message());
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }
// The id alone decides which attachment a case is about; a different name marks a repeated id or a
// later entry, so the output shows which one was kept.
std::string File(const std::string& id, const std::string& name = "f.txt") {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","size":3,"mime":"text/plain"})";
}
std::string FileID(std::size_t i) { return "file" + std::to_string(i); }
// Starting at 1000 keeps the numbers four digits wide, so byte order equals number order: "e1003"
// sorts before "e1010", whereas "e10" would sort before "e3".
std::string Emoji(std::size_t i) { return "e" + std::to_string(1000 + i); }
std::string Users(const std::vector<std::string>& uids) {
  std::vector<std::string> quoted;
  for (const std::string& u : uids) quoted.push_back(Quote(u));
  return "[" + Join(quoted) + "]";
}
std::string Uid(std::size_t i) { return "u" + std::to_string(i); }

// Shuffled: the entries in an order that is not their byte order.
std::vector<std::string> Shuffled(std::vector<std::string> v) {
  // The fixed seed gives the same order on every run, so a failing case can be repeated.
  std::mt19937 rng(33);
  std::shuffle(v.begin(), v.end(), rng);
  return v;
}

struct Case {
  const char* name;
  std::string members;  // the message's members after the text
  std::uint64_t channel = 7;  // the target; 7 is the one the view holds
};

// Each text is parsed twice, once with every entry kept and once within the limits, and both
// results go through the same cleaning. No expected lists are written down: the full reading is
// the reference.
TEST(ChatMessageRead, ReadingWithinTheLimitsShowsWhatReadingEverythingShowed) {
  // The cases are sized from the real limits, so they still overfill the lists when a limit
  // changes.
  const std::size_t kFiles = kMaxAttachments, kMentions = kMaxMentions, kKeys = kMaxReactionKeys,
                    kUsers = kMaxReactionUsers;
  // Both are one byte over their limit; the mentions case also holds an id of exactly
  // kChatUIDBytes.
  const std::string longUID(kChatUIDBytes + 1, 'u'), longEmoji(kEmojiBytes + 1, 'e');
  // Invalid entries stand before and among the valid ones, so a reader that counted them towards
  // the limit would lose valid entries and differ. Lists given twice spell the second name in
  // another letter case, which covers the name matching too. In the shuffled reactions case, "a"
  // sorts before every "e1..." key, so arriving late it must push out the largest key still kept,
  // Emoji(kKeys - 1). Emoji(3) is among the smallest and takes its later value "late", while
  // Emoji(kKeys + 20) is too large and must not come back with "evicted".
  const Case cases[] = {
      {"attachments: invalid ids skipped, the first valid ones kept in their order",
       R"("attachments":[)" +
           Join(std::vector<std::string>{File(""), File(".hidden"), File("a b"), "null", "{}", File(FileID(0))} +
                Many(1, kFiles / 2, [](std::size_t i) { return File(FileID(i)); }) +
                std::vector<std::string>{File(std::string(129, 'x')), File(FileID(1), "again")} +
                Many(kFiles / 2 + 1, kFiles, [](std::size_t i) { return File(FileID(i), "n" + std::to_string(i)); }) +
                std::vector<std::string>{File(""), File(FileID(999), "past the limit")}) +
           "]"},
      {"attachments: a list given twice reads from its last occurrence",
       R"("attachments":[)" + Join(Many(0, kFiles + 4, [](std::size_t i) { return File(FileID(i)); })) +
           R"(],"ATTACHMENTS":[)" + Join({File("."), File("b"), File("b")}) + "]"},
      {"attachments: null", R"("attachments":null)"},
      {"mentions: empty and long ids skipped, the first valid ones kept, repeats too",
       R"("mentions":[)" +
           Join(std::vector<std::string>{Quote(""), Quote(longUID), Quote(Uid(1)), Quote(Uid(1))} +
                Many(0, kMentions + 10, [](std::size_t i) { return Quote(i % 7 == 0 ? "" : Uid(i)); }) +
                std::vector<std::string>{Quote(std::string(kChatUIDBytes, 'm')), Quote("past the limit")}) +
           "]"},
      {"mentions: a list given twice reads from its last occurrence",
       R"("mentions":[)" + Join(Many(0, kMentions + 4, [&](std::size_t i) { return Quote(Uid(i)); })) +
           R"(],"Mentions":["",")" + longUID + R"(","x"])"},
      {"reactions: the smallest valid keys kept whatever their order, each with its last value",
       R"("reactions":{)" +
           Join(Shuffled(Many(0, kKeys + 40,
                              [](std::size_t i) { return Quote(Emoji(i)) + ":" + Users({Uid(i)}); })) +
                std::vector<std::string>{Quote("") + R"(:["a"])", Quote(longEmoji) + R"(:["b"])",
                            Quote(Emoji(3)) + R"(:["late"])", Quote(Emoji(kKeys + 20)) + R"(:["evicted"])",
                            Quote("a") + R"(:["smallest, last"])", Quote(Emoji(kKeys + 39)) + ":[]"}) +
           "}"},
      {"reactions: invalid user ids skipped, the first valid ones kept",
       R"("reactions":{"x":)" +
           Users(std::vector<std::string>{"", longUID} +
                 Many(0, kUsers + 20, [&](std::size_t i) { return i % 5 == 0 ? std::string() : Uid(i % 300); })) +
           R"(,"y":)" + Users(Many(0, kUsers * 2, [](std::size_t i) { return Uid(i); })) + R"(,"":)" +
           Users(Many(0, kUsers * 2, [](std::size_t i) { return Uid(i); })) + "}"},
      {"reactions: keys given again, also in an object given twice",
       R"("reactions":{)" + Join(Many(0, kKeys, [](std::size_t i) { return Quote(Emoji(i * 2)) + R"(:["a"])"; })) +
           R"(},"REACTIONS":{)" +
           Join(Many(0, kKeys, [](std::size_t i) { return Quote(Emoji(i * 2 + 1)) + R"(:["b"])"; }) +
                std::vector<std::string>{Quote(Emoji(0)) + R"(:["again"])", Quote(Emoji(kKeys * 2)) + R"(:["large"])"}) +
           "}"},
      {"reactions: null", R"("reactions":null)"},
      {"all lists at once, in a message that names no known chat",
       R"("attachments":[)" + Join(Many(0, kFiles + 1, [](std::size_t i) { return File(FileID(i)); })) +
           R"(],"mentions":[)" + Join(Many(0, kMentions + 1, [](std::size_t i) { return Quote(Uid(i)); })) +
           R"(],"reactions":{)" + Join(Many(0, kKeys + 1, [](std::size_t i) { return Quote(Emoji(i)) + ":[]"; })) +
           "}",
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = R"({"id":5,"target":{"kind":"channel","id":)" + std::to_string(c.channel) +
                             R"(},"fromUid":"bob","text":"hi",)" + c.members + "}";
    Whole whole;
    // Unmarshal returns an error that tests true when set, so false here means the text was read.
    ASSERT_FALSE(json::Unmarshal(text, whole));
    proto::ChatMessage bounded;
    ASSERT_FALSE(json::Unmarshal(text, bounded));
    // Only the cleaned forms are compared, since the two raw messages may rightly hold different
    // numbers of entries.
    EXPECT_EQ(Seen(bounded), Seen(whole.m));
  }
}

// A value that does not fit fails the message with the same error, also
// among the entries that are not kept.
TEST(ChatMessageRead, AnEntryThatDoesNotFitFailsAsBeforeAlsoBeyondTheLimits) {
  // Each list is filled beyond its limit first, so the bad entry appended to it comes after the
  // reader has all it will keep.
  const std::string files = Join(Many(0, kMaxAttachments + 2, [](std::size_t i) { return File(FileID(i)); }));
  const std::string mentions = Join(Many(0, kMaxMentions + 2, [](std::size_t i) { return Quote(Uid(i)); }));
  const std::string keys = Join(Many(0, kMaxReactionKeys + 2, [](std::size_t i) { return Quote(Emoji(i)) + ":[]"; }));
  // Some bad values sit inside entries that cleaning would drop anyway, such as the attachment
  // with an empty id or the reaction with an empty key. Skipping such an entry must not skip the
  // check of its types. The last text gives an array where an object belongs.
  const std::string texts[] = {
      R"({"attachments":[)" + files + R"(,{"id":"","size":"x"}]})",
      R"({"attachments":[)" + files + R"(,7]})",
      R"({"mentions":[)" + mentions + R"(,5]})",
      R"({"reactions":{)" + keys + R"(,"zzz":"x"}})",
      R"({"reactions":{)" + keys + R"(,"":[1]}})",
      R"({"reactions":{"a":[)" + Join(Many(0, kMaxReactionUsers + 2, [](std::size_t i) { return Quote(Uid(i)); })) +
          R"(,{}]}})",
      R"({"reactions":[]})",
  };
  for (const std::string& text : texts) {
    // The bad value is at the end, so the trace shows the last 40 bytes. Shorter texts are shown
    // whole, because the unsigned subtraction would wrap and substr would throw.
    SCOPED_TRACE(text.size() > 40 ? text.substr(text.size() - 40) : text);
    Whole whole;
    proto::ChatMessage bounded;
    const base::Error before = json::Unmarshal(text, whole);
    const base::Error after = json::Unmarshal(text, bounded);
    // Both must fail before the messages are compared; otherwise two successful reads could pass
    // as equal.
    ASSERT_TRUE(before);
    ASSERT_TRUE(after);
    EXPECT_EQ(after.Message(), before.Message());
  }
}

}  // namespace
}  // namespace voxharbor::core::chat_message_read

/*
 * Pins the exact strings and edge cases of the record rules: error texts, role ranks, permission
 * sets, feature names, chat keys, nonces and screen track ids. Most tests walk a table of inputs
 * and wanted results, with SCOPED_TRACE naming the row that failed. The tests share no state and
 * can run in any order. Names and keys are written out as literals instead of taken from the
 * constants, so changing a constant's text fails here.
 */
#include <gtest/gtest.h>

#include <string>

#include "proto/messages.h"

namespace voxharbor::proto {
namespace {

TEST(ProtoRules, ErrorText) {
  EXPECT_EQ(Error("not_found").Message(), "not_found");
  EXPECT_EQ(Error("not_found", "no such channel").Message(), "not_found: no such channel");
  // Wrapping puts its context in front of the text but keeps the typed error inside, so As still
  // finds it and its Code can be read.
  base::Error err = base::Wrap("join", NewError("channel_full", "", 0));
  EXPECT_EQ(err.Message(), "join: channel_full");
  const Error* e = base::As<Error>(err);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, "channel_full");
}

TEST(ProtoRules, Rank) {
  struct Case {
    const char* role;
    int rank;
  };
  // Wrong case and a trailing blank both rank 0, which pins the exact comparison.
  const Case cases[] = {{"user", 1}, {"mod", 2}, {"admin", 3}, {"Admin", 0},
                        {"", 0},     {"root", 0}, {"admin ", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    EXPECT_EQ(Rank(c.role), c.rank);
  }
  EXPECT_FALSE(AtLeast("user", "mod"));
  // An empty min ranks 0, and so do two unknown names: 1 >= 0 and 0 >= 0 both hold.
  EXPECT_TRUE(AtLeast("user", ""));
  EXPECT_TRUE(AtLeast("nobody", "other"));
  EXPECT_TRUE(AtLeast("admin", "mod"));
  EXPECT_TRUE(AtLeast("mod", "mod"));
  EXPECT_FALSE(AtLeast("", "user"));
}

std::string Flags(const Permissions& p) {
  std::string s;
  // This order fixes what each digit in the wanted strings stands for. A new permission needs a
  // place here and a digit in every row.
  for (bool b : {p.CreateTempChannel, p.ManageChannels, p.Kick, p.Ban, p.Move, p.ServerMute,
                 p.DeleteAnyMessage, p.EditServer, p.ManageRoles}) {
    s += b ? '1' : '0';
  }
  return s;
}

TEST(ProtoRules, PermissionsFor) {
  struct Case {
    const char* role;
    bool userTemp;
    const char* want;  // createTemp manageCh kick ban move serverMute deleteAny editServer manageRoles
  };
  // The mod rows agree for both values of userTemp; only users and unknown roles change with it.
  const Case cases[] = {
      {"admin", false, "111111111"}, {"admin", true, "111111111"}, {"mod", true, "111011100"},
      {"mod", false, "111011100"},   {"user", false, "000000000"}, {"user", true, "100000000"},
      {"", true, "100000000"},       {"Admin", false, "000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.role) + (c.userTemp ? " temp" : ""));
    EXPECT_EQ(Flags(PermissionsFor(c.role, c.userTemp)), c.want);
  }
}

TEST(ProtoRules, Features) {
  EXPECT_EQ(ClientFeatures(), (std::vector<std::string>{"screen1", "chatnonce1"}));
  std::vector<std::string> f = {"screen1", "x"};
  EXPECT_TRUE(HasFeature(f, "screen1"));
  EXPECT_FALSE(HasFeature(f, "Screen1"));
  // A prefix of a listed name and, below, a longer name both miss, since whole strings are
  // compared.
  EXPECT_FALSE(HasFeature(f, "screen"));
  EXPECT_FALSE(HasFeature(f, "screen12"));
  EXPECT_FALSE(HasFeature({}, "screen1"));
}

TEST(ProtoRules, ChatKey) {
  struct Case {
    ChatTarget t;
    const char* want;
  };
  // The rows also set fields that the kind ignores, such as ID 5 on a dm, to show that they stay
  // out of the key. 18446744073709551615 is the largest 64-bit ID and must print unsigned.
  const Case cases[] = {
      {{"channel", 42, ""}, "channel:42"},
      {{"channel", 0, ""}, "channel:0"},
      {{"channel", 18446744073709551615u, ""}, "channel:18446744073709551615"},
      {{"dm", 0, "abc_-XYZ"}, "dm:abc_-XYZ"},
      {{"dm", 5, ""}, "dm:"},
      {{"server", 3, "u"}, "server"},
      {{"", 0, ""}, "server"},
      {{"Channel", 1, ""}, "server"},
      {{"group", 1, "u"}, "server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.t.Key(), c.want);
  }
}

TEST(ProtoRules, ChatNonce) {
  struct Case {
    std::string nonce;
    bool ok;
  };
  // Lengths 32 and 33 straddle the limit. The explicit length 4 keeps the NUL inside the string,
  // where a plain literal would end before it and pass as "nul".
  const Case cases[] = {
      {"a", true},
      {std::string(32, 'a'), true},
      {std::string(33, 'a'), false},
      {"", false},
      {"0123456789abcdefABCDEF-_", true},
      {"with space", false},
      {"dot.", false},
      {"slash/", false},
      {"\xC3\xA4", false},
      {std::string("nul\0", 4), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nonce);
    EXPECT_EQ(ValidChatNonce(c.nonce), c.ok);
  }
}

TEST(ProtoRules, ScreenTrackIDs) {
  EXPECT_EQ(ScreenTrackID(1), "s1");
  EXPECT_EQ(ScreenTrackID(4294967295u), "s4294967295");
  struct Case {
    const char* id;
    std::optional<std::uint32_t> want;
  };
  // 4294967295 is the largest value that fits and 4294967296 the first that does not. "s000"
  // passes the digit check but is refused for its value 0.
  const Case cases[] = {
      {"s1", 1u},
      {"s007", 7u},
      {"s4294967295", 4294967295u},
      {"s", std::nullopt},
      {"", std::nullopt},
      {"s0", std::nullopt},
      {"s000", std::nullopt},
      {"s-1", std::nullopt},
      {"s+1", std::nullopt},
      {"x1", std::nullopt},
      {"S1", std::nullopt},
      {"s4294967296", std::nullopt},
      {"s99999999999999999999999", std::nullopt},
      {"s1 ", std::nullopt},
      {" s1", std::nullopt},
      {"s1a", std::nullopt},
      {"s0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(ParseScreenTrackID(c.id), c.want);
  }
  // Formatting and parsing must give back the same number, across a change of digit count and up
  // to the type's limit.
  for (std::uint32_t n : {1u, 9u, 10u, 65536u, 4294967295u}) {
    EXPECT_EQ(ParseScreenTrackID(ScreenTrackID(n)), n);
  }
}

}  // namespace
}  // namespace voxharbor::proto

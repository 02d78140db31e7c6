#include "client/core/config/identity.h"

#include <gtest/gtest.h>

#include "base/codec.h"

namespace voxharbor::core {
namespace {

// RFC 8032 test 1: the seed and its public key.
const char* kSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const char* kPubHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

base::Bytes hex(const char* h) { return *base::HexDecode(h); }

TEST(IdentityTest, KeyFromSeedMatchesTheStandard) {
  base::Bytes seed = hex(kSeedHex);
  IdentityKey k = KeyFromSeed(seed);
  EXPECT_EQ(base::HexEncode(k.PublicKey()), kPubHex);
  EXPECT_EQ(base::HexEncode(k.Seed()), kSeedHex);
}

// unusedBitsSet gives the Base64 character that holds the same high bits
// as c but sets its two unused low bits (the last one before a single '=').
char unusedBitsSet(char c) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  return kAlphabet[kAlphabet.find(c) | 3];
}

TEST(IdentityTest, DecodeSeedMatrix) {
  std::string good = base::Base64Encode(hex(kSeedHex));
  {
    // Not the canonical text, but the same seed.
    std::string loose = good.substr(0, 42) + unusedBitsSet(good[42]) + "=";
    ASSERT_NE(loose, good);
    auto r = DecodeSeed(loose);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(base::HexEncode(r->Seed()), kSeedHex);
  }
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {good, true},
      {"  \n" + good + "\t ", true},
      {good.substr(0, 42) + unusedBitsSet(good[42]) + "=", true},  // as another tool may write it
      {good.substr(0, 43), false},                                      // no padding
      {base::Base64Encode(std::string(31, 'a')), false},                // 31 bytes
      {base::Base64Encode(std::string(33, 'a')), false},                // 33 bytes
      {base::Base64URLEncode(hex(kSeedHex)), false},                    // other alphabet
      {"", false},
      {"!!!!", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = DecodeSeed(c.text);
    EXPECT_EQ(r.ok(), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(base::Is(r.error(), kErrInvalidIdentityKey));
    }
  }
}

TEST(IdentityTest, ExportImportRoundTrip) {
  IdentityKey k = NewIdentityKey();
  std::string text = ExportIdentityText(k);
  EXPECT_EQ(text.size(), 58u);
  EXPECT_EQ(text.substr(0, 14), "voxharbor-id1:");
  auto back = ParseIdentityText(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, k);

  // White space around the text and around its Base64 part.
  std::string spaced = "\n  voxharbor-id1: \n" + text.substr(14) + " \r\n";
  auto back2 = ParseIdentityText(spaced);
  ASSERT_TRUE(back2.ok());
  EXPECT_EQ(*back2, k);
}

TEST(IdentityTest, ImportErrors) {
  EXPECT_TRUE(base::Is(ParseIdentityText("voxharbor-id2:abc").error(), kErrNotIdentity));
  EXPECT_TRUE(base::Is(ParseIdentityText("").error(), kErrNotIdentity));
  EXPECT_EQ(ParseIdentityText("x").error().Message(), "not a voxharbor identity");
  auto bad = ParseIdentityText("voxharbor-id1:AAAA");
  EXPECT_TRUE(base::Is(bad.error(), kErrInvalidIdentityKey));
  EXPECT_EQ(bad.error().Message(), "invalid identity key");
}

TEST(IdentityTest, NewKeysDiffer) {
  EXPECT_NE(NewIdentityKey(), NewIdentityKey());
}

}  // namespace
}  // namespace voxharbor::core

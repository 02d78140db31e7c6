/*
 * Checks the length and alphabet of the generated values and, since their content cannot be
 * predicted, that repeated draws differ.
 */
#include "base/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>

namespace voxharbor::base {
namespace {

bool isLowerHex(const std::string& s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TEST(RandomTest, RandomIDIsSixteenLowerHexDigitsAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = RandomID();
    ASSERT_EQ(id.size(), 16u) << id;
    ASSERT_TRUE(isLowerHex(id)) << id;
    seen.insert(id);
  }
  // With 64 random bits per id, the chance of a repeat among 1000 ids is about 500000 / 2^64,
  // below 1 in 10^13.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(RandomTest, RandomHexLengths) {
  EXPECT_EQ(RandomHex(0), "");
  EXPECT_EQ(RandomHex(6).size(), 12u);
  std::string token = RandomHex(16);
  EXPECT_EQ(token.size(), 32u);
  EXPECT_TRUE(isLowerHex(token));
}

TEST(RandomTest, FillsLargeBuffers) {
  // Large requests may be served in parts by the kernel.
  auto r = RandomBytes(1 << 20);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_EQ(r->size(), 1u << 20);
  // All 256 byte values show up in a megabyte of random data.
  bool seen[256] = {};
  for (std::uint8_t b : *r) seen[b] = true;
  // Each value is expected about 4096 times (2^20 / 256), so a missing one points to an unfilled
  // part or a skewed source, not to bad luck.
  EXPECT_EQ(std::count(std::begin(seen), std::end(seen), true), 256);
  auto empty = RandomBytes(0);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(RandomTest, Uint64Varies) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 100; ++i) seen.insert(RandomUint64());
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace voxharbor::base

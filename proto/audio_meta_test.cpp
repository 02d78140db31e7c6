/*
 * Checks the byte layout of the audio-meta extension in both directions against hand-written
 * bytes, then the refusal of every down payload shorter than 11 bytes. The last test starts its
 * down payload from the flag byte of AppendUpMeta, so it also ties the masks of the two functions
 * together.
 */
#include "proto/audio_meta.h"

#include <gtest/gtest.h>

#include <vector>

namespace voxharbor::proto {
namespace {

TEST(AudioMeta, AppendUp) {
  struct Case {
    const char* name;
    std::uint8_t flags;
    std::uint8_t list;
    std::vector<std::uint8_t> want;
  };
  // In the last case 0xF8 sets exactly the five undefined bits: 0xFA must come out as 0x02, while
  // list 255 passes unmasked.
  const Case cases[] = {
      {"plain", 0, 0, {0x00, 0x00}},
      {"talk start", kMetaTalkStart, 0, {0x02, 0x00}},
      {"whisper end on list 7", kMetaWhisper | kMetaTalkEnd, 7, {0x05, 0x07}},
      {"unknown bits are not sent", 0xF8 | kMetaTalkStart, 255, {0x02, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> out = {0xAA};  // appended after what is there
    AppendUpMeta(out, c.flags, c.list);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 1, out.end()), c.want);
  }
}

TEST(AudioMeta, ParseDown) {
  const std::vector<std::uint8_t> p = {0x03, 0x12, 0x34, 0x56, 0x78, 0xAB,
                                       0xCD, 0xFF, 0xEE, 0xDD, 0xCC};
  auto m = ParseDownMeta(p);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->Flags, kMetaWhisper | kMetaTalkStart);
  EXPECT_EQ(m->Speaker, 0x12345678u);
  EXPECT_EQ(m->Seq, 0xABCD);
  EXPECT_EQ(m->TS, 0xFFEEDDCCu);

  // Bytes after the 11th are ignored; unknown flag bits are dropped.
  std::vector<std::uint8_t> longer = p;
  // 0xFC & 0x07 is 0x04, so only the talk-end bit survives.
  longer[0] = 0xFC;
  longer.insert(longer.end(), {1, 2, 3});
  auto m2 = ParseDownMeta(longer);
  ASSERT_TRUE(m2.ok());
  EXPECT_EQ(m2->Flags, kMetaTalkEnd);
  EXPECT_EQ(m2->TS, 0xFFEEDDCCu);
}

TEST(AudioMeta, ShortDownPayloadsAreRefused) {
  std::vector<std::uint8_t> p(11, 0);
  for (std::size_t n = 0; n < 11; ++n) {
    SCOPED_TRACE(n);
    // Only the span is cut to n bytes; the buffer behind it keeps all 11.
    auto m = ParseDownMeta(std::span<const std::uint8_t>(p.data(), n));
    ASSERT_FALSE(m.ok());
    EXPECT_TRUE(base::Is(m.error(), ErrBadAudioMeta));
    EXPECT_EQ(m.error().Message(), "proto: bad audio meta length");
  }
  EXPECT_FALSE(ParseDownMeta({}).ok());
  // An up payload is not a down payload.
  std::vector<std::uint8_t> up;
  AppendUpMeta(up, kMetaTalkStart, 1);
  EXPECT_TRUE(base::Is(ParseDownMeta(up).error(), ErrBadAudioMeta));
}

TEST(AudioMeta, RoundTripOfEveryFlagCombination) {
  for (unsigned flags = 0; flags < 8; ++flags) {
    std::vector<std::uint8_t> down;
    AppendUpMeta(down, static_cast<std::uint8_t>(flags), 0);  // flag byte as a server would echo it
    // Dropping the whisper list byte leaves the flags, and the ten bytes added next make 11. The
    // timestamp ends in 3, 192: 3 * 256 + 192 = 960.
    down.resize(1);
    down.insert(down.end(), {0, 0, 0, 42, 0, 7, 0, 0, 3, 192});
    auto m = ParseDownMeta(down);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->Flags, flags);
    EXPECT_EQ(m->Speaker, 42u);
    EXPECT_EQ(m->Seq, 7);
    EXPECT_EQ(m->TS, 960u);
  }
}

}  // namespace
}  // namespace voxharbor::proto

/*
 * Pins the text form of device ids to literal strings, so a change that would make stored ids
 * unreadable shows up here. Encoding and decoding are checked against fixed texts as well as
 * against each other, because a round trip alone would miss an error made the same way in both
 * directions. The last tests fix the texts of Kind values and of the device errors.
 */
#include "client/audio/internal/device/device_id.h"

#include <gtest/gtest.h>

#include <string>

namespace voxharbor::audio::device {
namespace {

// Value-initialising raw supplies the zero padding. The copy has no bound of its own, so prefix
// must not exceed 256 bytes.
RawID rawOf(std::string_view prefix) {
  RawID raw{};
  std::copy(prefix.begin(), prefix.end(), raw.begin());
  return raw;
}

TEST(EncodeID, DropsTrailingZeros) {
  struct Case {
    std::string name;
    std::vector<uint8_t> raw;
    std::string want;
  };
  RawID hw = rawOf("hw:0,0");
  RawID zeros{};
  RawID full;
  full.fill(0xff);
  // The 256 bytes of 0xff split into 85 groups of three, giving 340 underscores, and one last
  // byte. Its top six bits give another underscore, and its low two bits, padded with four zeros,
  // give 48, which is "w".
  const std::vector<Case> cases = {
      {"alsa name", {hw.begin(), hw.end()}, "aHc6MCww"},
      {"all zero", {zeros.begin(), zeros.end()}, "AA"},
      {"inner zero kept", {'a', 0, 'b', 0, 0}, "YQBi"},
      {"url alphabet", {0xfb, 0xff}, "-_8"},
      {"full 256 bytes", {full.begin(), full.end()}, std::string(340, '_') + "_w"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeID(c.raw), c.want);
  }
}

TEST(DecodeID, RoundTrip) {
  base::Result<RawID> got = DecodeID("aHc6MCww");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, rawOf("hw:0,0"));

  RawID full;
  for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint8_t>(i | 1);  // no zero byte, so nothing is trimmed
  const std::string text = EncodeID(full);
  // 255 of the bytes take 340 characters and the remaining one takes two.
  ASSERT_EQ(text.size(), 342u);
  got = DecodeID(text);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, full);

  got = DecodeID("AA");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, RawID{});

  // Unused low bits in the last character are ignored, as by the decoder
  // stored ids were written for: "aHc6MCx" is "aHc6MCw" with them set.
  got = DecodeID("aHc6MCx");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, rawOf("hw:0,"));
  EXPECT_EQ(EncodeID(*got), "aHc6MCw");
  got = DecodeID("AB");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, RawID{});
}

TEST(DecodeID, Malformed) {
  // A length that leaves one character over after groups of four, such as 1 or 5, carries only six
  // spare bits and cannot complete a byte. 343 characters would be 257 bytes, the smallest size
  // past the limit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"standard alphabet plus", "a+c6MCww"},
      {"standard alphabet slash", "a/c6MCww"},
      {"padded", "YQ=="},
      {"padded one", "YWI="},
      {"343 characters", std::string(343, 'A')},
      {"far too long", std::string(4096, 'A')},
      {"single character", "A"},
      {"five characters", "AAAAA"},
      {"line break", "aHc6\nMCww"},
      {"carriage return", "aHc6MCww\r"},
      {"space", "aHc6 MCww"},
      {"non-ascii", "aHc6MCw\xc3\xa9"},
  };
  for (const auto& [name, id] : cases) {
    SCOPED_TRACE(name);
    base::Result<RawID> got = DecodeID(id);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), ErrMalformedDeviceID);
    EXPECT_EQ(got.error().Message(), "device: malformed device id");
  }
}

TEST(DecodeID, LongestValid) {
  // 342 characters are exactly 256 bytes.
  base::Result<RawID> got = DecodeID(std::string(340, 'A') + "AA");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, RawID{});
}

TEST(Kind, String) {
  EXPECT_EQ(String(Kind::Capture), "capture");
  EXPECT_EQ(String(Kind::Playback), "playback");
  // Values outside the enumeration are printed with their number.
  EXPECT_EQ(String(static_cast<Kind>(0)), "Kind(0)");
  EXPECT_EQ(String(static_cast<Kind>(200)), "Kind(200)");
}

TEST(DeviceErrors, Texts) {
  EXPECT_EQ(ErrBackendClosed.Message(), "device: backend closed");
  EXPECT_EQ(ErrAccessDenied.Message(), "device: access denied");
  EXPECT_EQ(ErrMicrophoneAccessDenied.Message(),
            "audio: microphone access denied by the operating system");
}

}  // namespace
}  // namespace voxharbor::audio::device

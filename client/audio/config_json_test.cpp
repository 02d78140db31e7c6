/*
 * Pins the stored form of Config: which keys are written and in what order, how durations and
 * floats look as text, and what reading accepts or refuses. The tests go through the generic
 * Encode, Marshal and Unmarshal calls of base::json, which reach ToJSON and FromJSON, and none of
 * them normalises the result.
 */
#include "client/audio/config_json.h"

#include <gtest/gtest.h>

namespace voxharbor::audio {
namespace {

namespace json = base::json;

TEST(ConfigJSON, KeysInOrderWithoutCaptureOff) {
  Config c = DefaultConfig();
  // Set to true, so that the member differs from its default and would still have to be missing
  // from the keys.
  c.CaptureOff = true;
  base::Result<json::Json> tree = json::Encode(c);
  ASSERT_TRUE(tree.ok()) << tree.error().Message();
  std::vector<std::string> keys;
  for (const auto& [k, v] : tree->items()) keys.push_back(k);
  // The whole list is compared, so a member added to, dropped from or moved within describeConfig
  // must be changed here too.
  const std::vector<std::string> want = {
      "inputDevice",  "outputDevice", "inputGainDb",    "outputVolume", "effectsVolume",
      "noiseSuppression", "agc",      "highPass",       "transmitMode", "vadThresholdDb",
      "vadAuto",      "vadHangover",  "pttRelease",     "frameMs",      "jitterMode",
      "playPttSound", "bitrate",      "music",          "micConsent"};
  EXPECT_EQ(keys, want);
  // Durations are plain nanosecond counts: 300 ms is 300 * 1000000.
  EXPECT_EQ((*tree)["vadHangover"], 300000000);
  EXPECT_EQ((*tree)["pttRelease"], 150000000);
  EXPECT_EQ((*tree)["transmitMode"], "vad");
  EXPECT_EQ((*tree)["bitrate"], 48000);
}

TEST(ConfigJSON, RoundTrip) {
  Config c = DefaultConfig();
  c.InputDevice = "aHc6MCww";
  // The fractions -3.5, 1.25 and -42.25 are exact in binary, and 0.1f is not, so the final
  // comparison also needs an inexact float to come back bit for bit.
  c.InputGainDb = -3.5f;
  c.OutputVolume = 1.25f;
  c.EffectsVolume = 0.1f;
  c.NoiseSuppression = false;
  c.TransmitMode = "ptt";
  c.VADThresholdDb = -42.25f;
  c.VADHangover = std::chrono::milliseconds(1234);
  c.FrameMs = 20;
  c.JitterMode = "stable";
  c.PlayPTTSound = true;
  c.Bitrate = 64000;
  c.Music = true;
  c.MicConsent = "granted";
  base::Result<std::string> text = json::Marshal(c);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  // Reading starts from the defaults, so a member changed above that got lost on the way would
  // show its default and break the equality.
  Config back = DefaultConfig();
  base::Error err = json::Unmarshal(*text, back);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(back, c);
}

// A float widened to double and printed in full would give 1.100000023841858 for 1.1f. The text
// must instead be the shortest that reads back as the same float.
TEST(ConfigJSON, Float32MembersInTheirShortestForm) {
  Config c = DefaultConfig();
  c.InputGainDb = -3.3f;
  c.OutputVolume = 1.1f;
  c.EffectsVolume = 0.1f;
  c.VADThresholdDb = -42.7f;
  base::Result<std::string> text = json::Marshal(c);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  // The comma closing each pattern proves that the number ends there; without it, "-3.3" would
  // also match the start of a longer number.
  for (const char* want : {R"("inputGainDb":-3.3,)", R"("outputVolume":1.1,)",
                           R"("effectsVolume":0.1,)", R"("vadThresholdDb":-42.7,)"}) {
    EXPECT_NE(text->find(want), std::string::npos) << want << " in " << *text;
  }
}

TEST(ConfigJSON, LenientReading) {
  Config c = DefaultConfig();
  // One object covers a key in other letter case, an unknown key with a nested value, and
  // captureOff, which is treated as unknown too.
  base::Error err = json::Unmarshal(
      R"({"FRAMEMS":20,"transmitMode":"continuous","unknown":[1,2],"captureOff":true,)"
      R"("vadHangover":5000000000})",
      c);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(c.FrameMs, 20);
  EXPECT_EQ(c.TransmitMode, "continuous");
  EXPECT_EQ(c.VADHangover, std::chrono::seconds(5));
  EXPECT_FALSE(c.CaptureOff);  // never read from the file
  EXPECT_EQ(c.Bitrate, 48000);  // missing keys keep their values
}

// Leniency covers keys, not values: a known key with a value of the wrong type fails the read
// instead of keeping the old value silently.
TEST(ConfigJSON, WrongTypesAreErrors) {
  const struct {
    const char* name;
    const char* text;
  } rows[] = {
      {"fractional frame", R"({"frameMs":10.5})"},
      {"string bitrate", R"({"bitrate":"fast"})"},
      {"fractional duration", R"({"pttRelease":1.5})"},
      {"bool gain", R"({"inputGainDb":true})"},
      {"not an object", R"([1])"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Config c = DefaultConfig();
    // An Error converts to true when it holds a failure.
    EXPECT_TRUE(json::Unmarshal(r.text, c));
  }
}

}  // namespace
}  // namespace voxharbor::audio

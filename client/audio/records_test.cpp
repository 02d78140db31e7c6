/*
 * Checks the audio records from the outside: their JSON text, how they read back, the walk that
 * collects device failures, and the start values of the shared atomics. Records go through Marshal
 * and usually on to ExpectSameJSON, which compares values and then member order; reading is
 * checked from hand-written text or by feeding the written text back in. The meter test first
 * sends its values through the packed word of meter.h, so the numbers it expects are the rounded
 * ones.
 */
#include "client/audio/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/audio/meter.h"

namespace voxharbor::audio {
namespace {

namespace json = base::json;

// Reports a failure with EXPECT, since gtest's ASSERT macros need a function returning void; the
// test then carries on with an empty string.
std::string Marshal(const auto& v) {
  auto r = json::Marshal(v);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? *r : std::string();
}

// SameJSON: the same members in the same order with equal values; numbers
// compare by value, so 20 and 20.0 are the same.
void ExpectSameJSON(const std::string& got, const std::string& want) {
  const json::Json g = json::Json::parse(got), w = json::Json::parse(want);
  EXPECT_EQ(g, w) << got;
  // Keys are gathered in the order items() yields them, from the top level only: the members of
  // objects nested in an array, such as outputs, are not gathered here.
  std::vector<std::string> gk, wk;
  for (const auto& [k, v] : g.items()) gk.push_back(k);
  for (const auto& [k, v] : w.items()) wk.push_back(k);
  EXPECT_EQ(gk, wk) << "member order";
}

TEST(Records, EngineClosedText) { EXPECT_EQ(ErrEngineClosed.Message(), "audio: engine closed"); }

TEST(Records, SpeakerStateJSON) {
  EXPECT_EQ(Marshal(SpeakerState{7, true, false}), R"({"speaker":7,"talking":true,"whisper":false})");
  SpeakerState back;
  // Unmarshal returns an error, so false means success. The key "Speaker" must match the member
  // written as "speaker", and the absent "talking" leaves the field at its default.
  ASSERT_FALSE(json::Unmarshal(R"({"Speaker":9,"whisper":true})", back));
  EXPECT_EQ(back, (SpeakerState{9, false, true}));
}

TEST(Records, LevelsJSONUsesFloat32Text) {
  // Packing rounds the levels to hundredths: 20.004 comes back as 20 and -0.005 as -0.01. The
  // probability 0.5 comes back as 0.5000076, which is 32768/65535 to seven digits.
  const Levels l = UnpackLevels(PackLevels({20.004f, -0.005f, 0.5f, true, false}));
  const std::string text = Marshal(l);
  ExpectSameJSON(text, R"({"inputDb":20,"peakDb":-0.01,"speechProb":0.5000076,"gateOpen":true,"transmitting":false})");
  // Written as the float's own shortest text, not the double's.
  EXPECT_NE(text.find(R"("peakDb":-0.01,)"), std::string::npos) << text;
  // The comma in the pattern pins the end of the number, so a longer text such as 0.50000763 would
  // not match.
  EXPECT_NE(text.find(R"("speechProb":0.5000076,)"), std::string::npos) << text;
  ExpectSameJSON(Marshal(Levels{}),
                 R"({"inputDb":-100,"peakDb":-100,"speechProb":0,"gateOpen":false,"transmitting":false})");
  Levels back;
  ASSERT_FALSE(json::Unmarshal(R"({"inputDb":-6.5,"speechProb":1})", back));
  EXPECT_EQ(back.InputDb, -6.5f);
  EXPECT_EQ(back.SpeechProb, 1.0f);
}

TEST(Records, StatsJSONOrderAndOmission) {
  Stats s;
  // All zero: the two output timing members must be absent, and a member written as 0 would fail
  // the comparison.
  ExpectSameJSON(Marshal(s),
            R"({"inputDevice":"","outputDevice":"","captureLatencyMs":0,"playbackLatencyMs":0,)"
            R"("jitterBufferMs":0,"packetsLost":0,"packetsLate":0,"fecRecovered":0,"plcFrames":0,)"
            R"("underruns":0,"encodeBitrate":0,"cpuPercent":0})");
  // The values all differ, so two swapped members would show. The fractions 1.5 and 0.25 are exact
  // in binary, which lets the round trip below compare with plain equality.
  s = Stats{.InputDevice = "Mic",
            .OutputDevice = "Speakers",
            .CaptureLatencyMs = 30,
            .PlaybackLatencyMs = 20,
            .JitterBufferMs = 40,
            .PacketsLost = 1,
            .PacketsLate = 2,
            .FECRecovered = 3,
            .PLCFrames = 4,
            .Underruns = 5,
            .EncodeBitrate = 32000,
            .CPUPercent = 1.5,
            .OutputPeriodMs = 10,
            .OutputJitterMs = 0.25};
  const std::string text = Marshal(s);
  ExpectSameJSON(text,
            R"({"inputDevice":"Mic","outputDevice":"Speakers","captureLatencyMs":30,"playbackLatencyMs":20,)"
            R"("jitterBufferMs":40,"packetsLost":1,"packetsLate":2,"fecRecovered":3,"plcFrames":4,)"
            R"("underruns":5,"encodeBitrate":32000,"cpuPercent":1.5,"outputPeriodMs":10,"outputJitterMs":0.25})");
  Stats back;
  ASSERT_FALSE(json::Unmarshal(text, back));
  EXPECT_EQ(back, s);
}

TEST(Records, DevicesJSON) {
  // The empty input list must appear as [] in the text and read back as an empty vector.
  Devices d{.Backend = "pulseaudio",
            .Inputs = {},
            .Outputs = {{"AQI", "Speakers", true}, {"Aw", "Headset", false}}};
  const std::string text = Marshal(d);
  ExpectSameJSON(text,
            R"({"backend":"pulseaudio","inputs":[],"outputs":[{"id":"AQI","name":"Speakers","isDefault":true},)"
            R"({"id":"Aw","name":"Headset","isDefault":false}]})");
  Devices back;
  ASSERT_FALSE(json::Unmarshal(text, back));
  EXPECT_EQ(back, d);
}

TEST(DeviceErrors, WalksTheTree) {
  const base::Error openFailed = base::NewError("device: open failed");
  const base::Error stalled = base::NewError("audio: playback stalled");
  base::Error capture = base::MakeError<DeviceError>(true, kProblemFallback, openFailed);
  base::Error playback = base::MakeError<DeviceError>(false, kProblemLost, stalled);
  // A DeviceError inside a DeviceError: only the outer one is taken.
  base::Error nested = base::MakeError<DeviceError>(false, kProblemUnavailable, playback);

  EXPECT_EQ(capture.Message(), "device: open failed");
  // The match is found through the wrapped cause, since capture itself is a different error
  // object.
  EXPECT_TRUE(base::Is(capture, openFailed));
  ASSERT_NE(base::As<DeviceError>(capture), nullptr);

  struct Row {
    std::string name;
    base::Error err;
    std::vector<const DeviceError*> want;
  };
  // These point into the objects held by capture, playback and nested, which must outlive the
  // rows. The rows compare addresses, so the test relies on copies of a base::Error sharing one
  // DeviceError.
  const auto* c = base::As<DeviceError>(capture);
  const auto* p = base::As<DeviceError>(playback);
  const auto* n = base::As<DeviceError>(nested);
  // The wrapped row joins playback before capture and expects {p, c}: order follows the tree, not
  // the kind of stream. An empty error yields an empty list.
  const std::vector<Row> rows = {
      {"none", {}, {}},
      {"plain error", openFailed, {}},
      {"one", capture, {c}},
      {"joined in order", base::Join({capture, base::NewError("other"), playback}), {c, p}},
      {"wrapped", base::Wrap("audio: devices", base::Join({playback, capture})), {p, c}},
      {"not descended into", nested, {n}},
      {"joined with nested", base::Join({nested, capture}), {n, c}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(DeviceErrors(r.err), r.want);
  }
  EXPECT_TRUE(c->Capture);
  EXPECT_EQ(c->Problem, "fallback");
  EXPECT_EQ(p->Problem, "lost");
}

TEST(SharedState, InitialValuesAndSnapshot) {
  Controls ctl;
  EXPECT_TRUE(ctl.allowed.load());
  EXPECT_EQ(ctl.lossPerc.load(), 10);
  EXPECT_FALSE(ctl.ptt.load() || ctl.whisper.load() || ctl.mute.load() || ctl.deaf.load() || ctl.loopback.load());
  // The counts are unsigned, so a sum of zero stands for all three being zero.
  EXPECT_EQ(ctl.pttPresses.load() + ctl.whisperPresses.load() + ctl.whisperList.load(), 0u);

  EngineStats st;
  EXPECT_EQ(st.Snapshot(0), Counters{});
  // Distinct values from 1 to 13 make a counter copied into the wrong field visible. The expected
  // Counters below is filled by position, so it depends on the declaration order in records.h; 99
  // is the CPU time handed through.
  st.lost = 1;
  st.late = 2;
  st.fec = 3;
  st.plc = 4;
  st.underruns = 5;
  st.duplicates = 6;
  st.invalid = 7;
  st.driftDrops = 8;
  st.driftInserts = 9;
  st.rxDropped = 10;
  st.eventsDropped = 11;
  st.capOverflow = 12;
  st.capOverrun = 13;
  EXPECT_EQ(st.Snapshot(99), (Counters{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 99}));
}

TEST(SharedState, TimeSinceStartIsMonotonic) {
  const std::int64_t a = TimeSinceStart();
  const std::int64_t b = TimeSinceStart();
  EXPECT_GE(a, 0);
  // Equal readings are allowed, as two calls in a row may fall on the same clock tick.
  EXPECT_GE(b, a);
}

}  // namespace
}  // namespace voxharbor::audio

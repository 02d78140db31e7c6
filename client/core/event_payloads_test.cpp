// The event payloads the web UI's page tests replay (tests/ui/payloads) are
// what the core writes: the page is tested against the names the core
// really sends, and a renamed member fails here first.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/json.h"
#include "client/core/config/records_json.h"
#include "client/core/voice/voice.h"

namespace voxharbor::core {
namespace {

std::string PayloadFile(const std::string& name) {
  std::ifstream in(std::string(VH_UI_PAYLOADS) + "/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

TEST(EventPayloads, StatsFileIsTheCoresOwnOutput) {
  ConnStats cs;
  cs.RttMs = 31.6;
  cs.WsRttMs = 42.2;
  cs.JitterMs = 3.25;
  cs.LossPct = 1.75;
  cs.BitrateUp = 41500;
  cs.BitrateDown = 95400;
  cs.Audio.InputDevice = "Built-in microphone";
  cs.Audio.OutputDevice = "Speakers";
  cs.Audio.CaptureLatencyMs = 10.5;
  cs.Audio.PlaybackLatencyMs = 21.25;
  cs.Audio.JitterBufferMs = 38.5;
  cs.Audio.PacketsLost = 7;
  cs.Audio.PacketsLate = 2;
  cs.Audio.FECRecovered = 5;
  cs.Audio.PLCFrames = 9;
  cs.Audio.Underruns = 1;
  cs.Audio.EncodeBitrate = 48000;
  cs.Audio.CPUPercent = 1.25;
  cs.Audio.OutputPeriodMs = 10;
  cs.Audio.OutputJitterMs = 0.5;
  cs.EstMouthToEarMs = 63.4;
  auto out = base::json::Marshal(cs);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, PayloadFile("stats.json"));
}

}  // namespace
}  // namespace voxharbor::core

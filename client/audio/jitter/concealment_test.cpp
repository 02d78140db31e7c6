// Concealment alone: the loss state from built loss patterns, and the
// repair of a lost packet from built Opus packets.
#include "client/audio/jitter/concealment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace voxharbor::audio::jitter {
namespace {

// opusPackets: n 20 ms packets of a tone, in order, with or without FEC.
std::vector<std::vector<std::uint8_t>> opusPackets(int n, bool fec) {
  auto enc = opus::NewEncoder(48000, 1, opus::Application::AppVoIP);
  EXPECT_TRUE(enc.ok());
  EXPECT_FALSE(enc->SetBitrate(32000));
  EXPECT_FALSE(enc->SetInbandFEC(fec));
  EXPECT_FALSE(enc->SetPacketLossPerc(fec ? 30 : 0));
  std::vector<std::vector<std::uint8_t>> out;
  std::vector<float> pcm(960);
  std::uint8_t buf[4000];
  long t = 0;
  for (int i = 0; i < n; ++i) {
    for (auto& v : pcm) v = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 300 * static_cast<double>(t++) / 48000));
    auto len = enc->EncodeFloat(pcm, buf);
    EXPECT_TRUE(len.ok());
    out.emplace_back(buf, buf + *len);
  }
  return out;
}

// Loss patterns, one letter per packet due 20 ms apart: R received, L
// lost, F received with FEC. Then the state at a later clock.
TEST(Concealment, LossStateFollowsThePattern) {
  struct Case {
    const char* name;
    std::string pattern;
    std::int64_t after;  // frames after the last packet
    bool wantLossy, wantLossWithFEC;
  } cases[] = {
      {"no loss", "RRRRFFFF", 0, false, false},
      {"one loss stays under 1 %", "RRLRR", 0, false, false},
      {"two losses make it lossy", "RLRLR", 0, true, false},
      {"lossy with FEC", "FLFLF", 0, true, true},
      {"FEC counts for 1 s", "FLFLF", 48000, true, false},
      {"lossy expires 20 s after the last loss", "FLFLF", 20 * 48000 - 960, false, false},
      {"not yet expired", "FLFLF", 20 * 48000 - 961, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineStats st;
    Concealment k(st);
    std::int64_t clock = 0;
    double avg = 0;
    for (char e : c.pattern) {
      clock += 960;
      if (e == 'L') {
        k.lost(clock);
        avg += (1 - avg) / 128;
        EXPECT_EQ(k.lossAt(), clock);
      } else {
        k.received();
        avg -= avg / 128;
        if (e == 'F') k.sawFEC(clock);
      }
    }
    EXPECT_DOUBLE_EQ(k.lossAvg(), avg);
    const std::int64_t at = clock + c.after;
    EXPECT_EQ(k.lossWithFEC(at), c.wantLossWithFEC);
    EXPECT_EQ(Concealment::lossWithFEC(at, k.lossy(), k.lossAt(), k.haveFEC(), k.fecAt()), c.wantLossWithFEC);
    k.expire(at);
    EXPECT_EQ(k.lossy(), c.wantLossy);
  }
}

// A concealment lasts as long as the last packet, if that is a valid size.
TEST(Concealment, DurationOfTheLastPacket) {
  struct Case {
    int lastDur, want;
  } cases[] = {{960, 960}, {120, 120}, {2880, 2880}, {0, 480}, {100, 480}, {3000, 480}, {-120, 480}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastDur);
    EngineStats st;
    Concealment k(st);
    EXPECT_EQ(k.duration(), 480) << "before any packet";
    k.decoded(c.lastDur);
    EXPECT_EQ(k.lastDuration(), c.lastDur);
    EXPECT_EQ(k.duration(), c.want);
  }
}

// A run of concealment while the stream runs dry: late packets absorb it
// frame by frame; what is left is handed back when a packet plays.
TEST(Concealment, RunWhileDry) {
  EngineStats st;
  Concealment k(st);
  k.start(960);
  for (int i = 0; i < 3; ++i) k.extendRun(k.duration());
  EXPECT_EQ(k.run(), 2880);
  EXPECT_TRUE(k.exhausted());
  EXPECT_TRUE(k.absorb(960));
  EXPECT_EQ(k.run(), 1920);
  EXPECT_FALSE(k.exhausted());
  EXPECT_FALSE(k.absorb(2880)) << "more than the run";
  EXPECT_EQ(k.endRun(), 1920);
  EXPECT_EQ(k.run(), 0);
  k.extendRun(480);
  k.dropRun();
  EXPECT_EQ(k.run(), 0);
}

// The packet after a lost one repairs it when it carries FEC; else (or
// when it is missing) the decoder conceals.
TEST(Concealment, RepairFromTheFollowingPacket) {
  struct Case {
    const char* name;
    bool fec;
    bool following;  // the packet after the lost one is stored
    int wantFEC;     // frames from FEC, 0 none
    std::uint64_t wantFecCount, wantPlcCount;
  } cases[] = {
      {"with FEC", true, true, 960, 1, 0},
      {"without FEC", false, true, 0, 0, 1},
      {"following missing", true, false, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pkts = opusPackets(6, c.fec);
    EngineStats st;
    Concealment k(st);
    auto dec = opus::NewDecoder(48000, 2);
    ASSERT_TRUE(dec.ok());
    std::vector<float> pcm(5760);
    for (int i = 0; i < 4; ++i) {
      auto n = dec->DecodeFloat(pkts[static_cast<std::size_t>(i)], pcm, false);
      ASSERT_TRUE(n.ok());
      k.decoded(*n);
    }
    // Packet 4 is lost; packet 5 follows.
    std::span<const std::uint8_t> following;
    if (c.following) following = pkts[5];
    int got = k.fromFEC(*dec, following, pcm);
    EXPECT_EQ(got, c.wantFEC);
    if (got == 0) {
      EXPECT_EQ(k.conceal(*dec, pcm), 960);
    }
    EXPECT_EQ(st.fec.load(), c.wantFecCount);
    EXPECT_EQ(st.plc.load(), c.wantPlcCount);
    for (int i = 0; i < 2 * 960; ++i) ASSERT_TRUE(std::isfinite(pcm[static_cast<std::size_t>(i)]));
  }
}

}  // namespace
}  // namespace voxharbor::audio::jitter

#include "client/audio/capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "client/audio/frame_harness_test_util.h"

namespace voxharbor::audio {
namespace {

using testing::Harness;
using testing::plain;
using testing::sine;

TEST(CaptureCallback, RingOverflowAndCounters) {
  Harness h;
  h.cap.onData(std::vector<float>(20000, 0.0f));
  EXPECT_EQ(h.cap.ringBuf().Len(), 16384u);
  EXPECT_EQ(h.sh.st.capOverflow.load(), 1u);
  EXPECT_EQ(h.sh.capCalls.load(), 1u);
  EXPECT_EQ(h.sh.capPeriod.load(), 20000);
}

TEST(CaptureDrain, LateWorkerSkipsToTheNewestFrame) {
  Harness h;
  h.cap.onData(std::vector<float>(8000, 0.0f));
  const std::uint64_t before = h.sh.frameSeq.load();
  h.cap.drain();
  EXPECT_EQ(h.sh.st.capOverrun.load(), 1u);
  EXPECT_EQ(h.cap.ringBuf().ReadPos(), 8000u);  // 7520 skipped, 480 processed
  EXPECT_EQ(h.sh.frameSeq.load() - before, 2u);  // one frame
}

// A busy worker finds the stream's last frames and the end request (the
// stream closed) waiting together: the frames belong to the spurt that
// ends; after the end nothing starts another one, which would leave the
// user talking with no stream left to end it.
TEST(CaptureWorker, AnEndRequestComesAfterTheFramesBeforeIt) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Frame> frames;
  base::FakeClock clock;
  engineShared sh(Callbacks{.OnFrame =
                                [&](Frame f) {
                                  std::lock_guard lk(mu);
                                  frames.push_back(std::move(f));
                                  cv.notify_all();
                                },
                            .OnSpeaker = {},
                            .OnSelfTalking = {},
                            .OnDeviceChange = {}},
                  &clock, normalizeConfig(plain(kTransmitContinuous)).first);
  capture cap(sh, {});
  constexpr std::size_t kWritten = 4 * capture::kFrame + 100;  // four frames and a part
  cap.onData(sine(440, 0.1, kWritten));
  cap.requestEnd();
  std::thread worker([&] { cap.run(); });
  bool ended = false;
  {
    std::unique_lock lk(mu);
    ended = cv.wait_for(lk, std::chrono::seconds(10), [&] { return !frames.empty() && frames.back().TalkEnd; });
  }
  cap.stop();
  worker.join();
  ASSERT_TRUE(ended) << "the spurt was still open while the worker ran";
  int starts = 0, ends = 0;
  for (const Frame& f : frames) starts += f.TalkStart, ends += f.TalkEnd;
  EXPECT_TRUE(frames.front().TalkStart);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(cap.ringBuf().ReadPos(), kWritten) << "the closed stream's part frame stays behind";
}

TEST(CaptureSanitize, NonFiniteAndWildSamples) {
  const float inf = std::numeric_limits<float>::infinity();
  struct {
    float in, want;
  } rows[] = {{inf, 4}, {-inf, -4}, {std::nanf(""), 0}, {7, 4}, {-0.5f, -0.5f}, {3.9f, 3.9f}};
  for (auto r : rows) {
    float v = r.in;
    sanitize(std::span<float>(&v, 1));
    EXPECT_EQ(v, r.want) << r.in;
  }
}

TEST(CaptureTime, FromTheStampAndTheDenoiserDelay) {
  for (bool ns : {false, true}) {
    Config c = plain(kTransmitContinuous);
    c.NoiseSuppression = ns;
    Harness h(c);
    ASSERT_TRUE(h.cap.hasDenoiser());
    h.feed(std::vector<float>(960, 0.1f));  // two frames in one callback at t = 10 ms
    ASSERT_FALSE(h.frames.empty());
    // The first frame's first sample entered 20 ms before the callback's end.
    const std::int64_t want = 10'000'000 - 20'000'000 - (ns ? 10'000'000 : 0);
    EXPECT_EQ(h.sh.toNs(h.frames[0].Captured), want) << "ns " << ns;
  }
}

// gateRun feeds `open` voiced frames then silence and returns for how many
// of the silent frames the gate stayed open.
int gateHang(Harness& h, int voiced) {
  h.tone(0.3f, voiced);
  int n = 0;
  for (int i = 0; i < 60; ++i) {
    h.silence();
    if (!h.cap.gateOpen()) break;
    ++n;
  }
  return n;
}

TEST(CaptureGate, VoiceHangover) {
  struct {
    int hangMs, want;
  } rows[] = {{300, 30}, {0, 0}, {10, 1}, {15, 2}, {25, 3}};
  for (auto r : rows) {
    Config c = plain(kTransmitVAD);
    c.VADHangover = std::chrono::milliseconds(r.hangMs);
    Harness h(c);
    EXPECT_EQ(gateHang(h, 3), r.want) << r.hangMs << " ms";
  }
}

TEST(CaptureGate, PushToTalkPressBetweenFrames) {
  Config c = plain(kTransmitPTT);
  c.PTTRelease = std::chrono::milliseconds(150);
  Harness h(c);
  h.silence(3);
  EXPECT_FALSE(h.cap.gateOpen());
  h.sh.ctl.pttPresses.fetch_add(1);  // pressed and released before the next frame
  int open = 0;
  for (int i = 0; i < 30; ++i) {
    h.silence();
    if (h.cap.gateOpen()) ++open;
  }
  EXPECT_EQ(open, 16);  // the next frame and 15 more
  // A press made in another mode is not remembered.
  c.TransmitMode = std::string(kTransmitContinuous);
  h.setConfig(c);
  h.sh.ctl.pttPresses.fetch_add(1);
  h.silence();
  c.TransmitMode = std::string(kTransmitPTT);
  h.setConfig(c);
  h.silence();
  EXPECT_FALSE(h.cap.gateOpen());
}

TEST(CaptureGate, WhisperInContinuousMode) {
  Config c = plain(kTransmitContinuous);
  c.PTTRelease = std::chrono::milliseconds(150);
  Harness h(c);
  h.tone(0.1f, 2);
  h.sh.ctl.whisperList.store(3);
  h.sh.ctl.whisperPresses.fetch_add(1);
  h.sh.ctl.whisperList.store(5);  // the list is latched at the frame that sees the press
  h.tone(0.1f, 30);
  int whisperFrames = 0;
  for (const Frame& f : h.frames) {
    if (f.Whisper) {
      whisperFrames += f.Samples / 480;
      EXPECT_EQ(f.WhisperList, 5);
    }
  }
  // The press frame and the 150 ms hold, plus the faded-out copy of the
  // first frame without whisper, which ends the whisper spurt.
  EXPECT_EQ(whisperFrames, 17);
  EXPECT_TRUE(h.cap.gateOpen());
}

TEST(CaptureGate, AutomaticVoiceDetectionHysteresis) {
  Config c = DefaultConfig();
  c.NoiseSuppression = false;  // the denoiser still gives the probability
  c.VADHangover = std::chrono::nanoseconds(0);
  Harness h(c);
  float prob = 0;
  h.cap.probHook = [&](float) { return prob; };
  struct {
    float p;
    bool open;
  } steps[] = {{0.5f, false}, {0.59f, false}, {0.6f, true}, {0.45f, true},
               {0.4f, true},  {0.39f, false}, {0.5f, false}, {0.7f, true}};
  h.silence(5);  // the noise floor starts far below the tone
  for (auto s : steps) {
    prob = s.p;
    h.tone(0.3f);
    EXPECT_EQ(h.cap.gateOpen(), s.open) << s.p;
  }
  // Without a denoiser the fixed threshold decides.
  h.cap.dropDenoiser();
  prob = 1;
  h.silence(2);  // the first still carries the high-pass filter's tail
  EXPECT_FALSE(h.cap.gateOpen());
  h.tone(0.3f);
  EXPECT_TRUE(h.cap.gateOpen());
}

TEST(CaptureChain, MusicBypassesVoiceProcessing) {
  // A 30 Hz hum: the high-pass takes it out, music mode keeps it.
  auto level = [](bool music) {
    Config c = DefaultConfig();
    c.NoiseSuppression = false;
    c.AGC = false;
    c.Music = music;
    Harness h(c);
    for (int i = 0; i < 50; ++i) h.feed(sine(30, 0.3, 480));
    return h.meters.back().InputDb;
  };
  EXPECT_LT(level(false), level(true) - 6);
  EXPECT_NEAR(level(true), -13.5f, 1.0f);  // 0.3 / sqrt(2)
}

TEST(CaptureChain, GainControlReturnsToUnity) {
  Config c = plain(kTransmitContinuous);
  c.AGC = true;
  Harness h(c);
  h.cap.probHook = [](float) { return 1.0f; };
  h.silence(5);
  for (int i = 0; i < 100; ++i) h.feed(sine(440, 0.02, 480));  // quiet speech gets boosted
  const float boosted = h.meters.back().InputDb;
  c.AGC = false;
  h.setConfig(c);
  for (int i = 0; i < 30; ++i) h.feed(sine(440, 0.02, 480));
  EXPECT_GT(boosted, -31.0f);  // 8 dB/s
  EXPECT_NEAR(h.meters.back().InputDb, -37.0f, 1.0f) << "after " << boosted;
}

TEST(CaptureMeter, FallsSlowlyAndPublishesTheGate) {
  Harness h(plain(kTransmitVAD));
  h.tone(0.5f, 5);
  const Levels loud = h.meters.back();
  EXPECT_TRUE(loud.GateOpen);
  EXPECT_TRUE(loud.Transmitting);
  h.silence();
  EXPECT_NEAR(h.meters.back().InputDb, loud.InputDb - 0.5f, 0.02f);
  EXPECT_NEAR(h.meters.back().PeakDb, loud.PeakDb - 0.2f, 0.02f);
  h.cap.endNow();
  EXPECT_FALSE(h.sh.meter.Load().GateOpen);
  EXPECT_FALSE(h.sh.meter.Load().Transmitting);
}

}  // namespace
}  // namespace voxharbor::audio

#include "client/audio/speaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace voxharbor::audio {
namespace {

using jitter::callbackCtx;
using jitter::eventQueue;
using jitter::kPktEndMarker;
using jitter::kPktTalkEnd;
using jitter::kPktTalkStart;
using jitter::kPktWhisper;

constexpr std::int64_t kMs = 1'000'000;  // ns

// Encoded packets of one sender, made by the real Opus encoder in order, so
// that each packet's in-band FEC describes the one before it.
struct Sender {
  std::deque<std::vector<std::uint8_t>> pkts;
  int frameSize;

  // loud(i) tells whether packet i carries a tone (else digital silence).
  Sender(int count, bool fec, int frameSize_ = 960, std::function<bool(int)> loud = {})
      : frameSize(frameSize_) {
    auto enc = opus::NewEncoder(48000, 1, opus::Application::AppVoIP);
    EXPECT_TRUE(enc.ok());
    EXPECT_FALSE(enc->SetBitrate(32000));
    EXPECT_FALSE(enc->SetInbandFEC(fec));
    EXPECT_FALSE(enc->SetPacketLossPerc(fec ? 30 : 0));
    EXPECT_FALSE(enc->SetSignal(opus::Signal::SignalVoice));
    std::vector<float> pcm(static_cast<std::size_t>(frameSize));
    std::uint8_t buf[4000];
    long t = 0;
    for (int i = 0; i < count; ++i) {
      bool on = !loud || loud(i);
      for (auto& v : pcm) {
        double s = std::sin(2 * std::numbers::pi * 300 * static_cast<double>(t) / 48000) +
                   0.5 * std::sin(2 * std::numbers::pi * 730 * static_cast<double>(t) / 48000);
        v = on ? static_cast<float>(0.25 * s) : 0.0f;
        ++t;
      }
      auto n = enc->EncodeFloat(pcm, buf);
      EXPECT_TRUE(n.ok());
      pkts.emplace_back(buf, buf + *n);
    }
  }
  std::span<const std::uint8_t> operator[](int i) const { return pkts[static_cast<std::size_t>(i)]; }
};

// Rig: one speaker driven by 10 ms playback callbacks, wall time following
// the mixer clock exactly.
struct Rig {
  EngineStats st;
  eventQueue ev;
  callbackCtx ctx;
  std::unique_ptr<Speaker> spk;
  std::vector<float> out;
  std::vector<SpeakerState> events;
  double energy = 0;     // sum of squares of everything rendered
  int loudChunks = 0;    // chunks with any sound

  explicit Rig(std::string_view mode = "auto") {
    ctx.mode = mode;
    ctx.events = &ev;
    ctx.wall = 1000 * kMs;
    ctx.prevWall = ctx.wall - 10 * kMs;
    auto s = newSpeaker(7, st);
    EXPECT_TRUE(s.ok());
    spk = std::move(*s);
  }
  std::int64_t now() const { return ctx.wall; }
  void insert(const Sender& tx, int i, std::uint16_t seq, std::uint8_t flags,
              std::optional<std::int64_t> arrival = std::nullopt) {
    spk->insert(ctx, tx[i], arrival.value_or(ctx.wall), static_cast<std::uint32_t>(seq) * tx.frameSize,
                tx.frameSize, seq, flags);
  }
  void marker(std::uint16_t seq) {
    spk->insert(ctx, {}, ctx.wall, 0, 0, seq, kPktTalkEnd | kPktEndMarker);
  }
  // render one chunk of n frames, then move both clocks on.
  double render(int n = 480, float gain = 1.0f) {
    out.assign(static_cast<std::size_t>(2 * n), 0.0f);
    spk->render(ctx, out, n, gain);
    double e = 0;
    for (float v : out) e += static_cast<double>(v) * v;
    energy += e;
    if (e > 0) ++loudChunks;
    for (int i = 0; i < ev.n; ++i) {
      EXPECT_EQ(ev.items[static_cast<std::size_t>(i)].spk, spk.get());
      events.push_back(ev.items[static_cast<std::size_t>(i)].state);
    }
    ev.n = 0;
    ev.pending = false;
    ctx.clock += n;
    ctx.prevWall = ctx.wall;
    ctx.wall += static_cast<std::int64_t>(n) * 1'000'000'000 / 48000;
    return e;
  }
  void renderFor(int chunks) {
    for (int i = 0; i < chunks; ++i) render();
  }
};

const SpeakerState kOn{7, true, false};
const SpeakerState kOff{7, false, false};

TEST(Speaker, NewSpeakerStartsIdle) {
  EngineStats st;
  auto s = newSpeaker(3, st);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ((*s)->id(), 3u);
  EXPECT_EQ((*s)->delay().frame(), 480);
  EXPECT_EQ((*s)->delay().target(), 480);
  EXPECT_EQ((*s)->gain(), 1.0f);
  EXPECT_FALSE((*s)->packets().started());
  EXPECT_FALSE((*s)->playing());
}

TEST(Speaker, EncoderPacketsCarryFEC) {
  Sender tx(5, true);
  EXPECT_TRUE(opus::PacketHasFEC(tx[3]));
  Sender plain(5, false);
  EXPECT_FALSE(opus::PacketHasFEC(plain[3]));
}

// Three 20 ms packets arriving together: one frame of target, playout at
// once, all 60 ms played, one talking-on and one talking-off.
TEST(Speaker, SpurtOfThreePlaysAtOnce) {
  Sender tx(3, true);
  Rig r;
  r.insert(tx, 0, 100, kPktTalkStart);
  r.insert(tx, 1, 101, 0);
  r.insert(tx, 2, 102, kPktTalkEnd);
  EXPECT_EQ(r.spk->delay().target(), 960);
  r.render();
  EXPECT_TRUE(r.spk->playing());
  EXPECT_EQ(r.events, (std::vector<SpeakerState>{kOn}));
  r.renderFor(4);
  EXPECT_TRUE(r.spk->playing()) << "60 ms play out in full";
  r.render();
  EXPECT_FALSE(r.spk->playing());
  EXPECT_EQ(r.events, (std::vector<SpeakerState>{kOn, kOff}));
  EXPECT_GT(r.energy, 0);
  r.renderFor(3);
  EXPECT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.st.plc.load(), 0u);
  EXPECT_EQ(r.st.underruns.load(), 0u);
  EXPECT_EQ(r.st.lost.load(), 0u);
}

// In-order playout waits for the start-up target, then plays every packet.
TEST(Speaker, InOrderPlayoutAfterTarget) {
  Sender tx(3, true);
  Rig r;
  r.spk->delay().setJitterHold(0.02);  // 60 ms of measured jitter: target 960 + 2880
  r.insert(tx, 0, 0, kPktTalkStart);
  EXPECT_EQ(r.spk->delay().target(), 960 + 2880);
  r.render();
  EXPECT_FALSE(r.spk->playing()) << "one frame is below the target";
  r.insert(tx, 1, 1, 0);
  r.render();
  EXPECT_FALSE(r.spk->playing());
  // Two frames buffered (1920) plus the time waited: the target is reached
  // at the latest after waiting target frames of output.
  int waited = 2;
  while (!r.spk->playing() && waited < 20) {
    r.render();
    ++waited;
  }
  EXPECT_TRUE(r.spk->playing());
  EXPECT_EQ(waited, 9) << "started at the render at clock 3840 (target frames of waiting)";
  r.insert(tx, 2, 2, kPktTalkEnd);
  r.renderFor(10);
  EXPECT_FALSE(r.spk->playing());
  EXPECT_EQ(r.spk->packets().next(), 3);
  EXPECT_EQ(r.st.lost.load(), 0u);
  EXPECT_EQ(r.st.plc.load(), 0u);
}

// Packets 2, 1, 3 before any playout: playout starts at 1 and all play.
TEST(Speaker, ReorderBeforeFirstPlayout) {
  Sender tx(3, true);
  Rig r;
  r.insert(tx, 1, 2, 0);
  r.insert(tx, 0, 1, kPktTalkStart);
  r.insert(tx, 2, 3, 0);
  EXPECT_EQ(r.spk->packets().next(), 1);
  r.renderFor(6);
  EXPECT_EQ(r.spk->packets().next(), 4);
  EXPECT_EQ(r.st.late.load(), 0u);
  EXPECT_EQ(r.st.lost.load(), 0u);
  EXPECT_EQ(r.st.plc.load(), 0u);
  EXPECT_EQ(r.loudChunks, 6);
}

// Sequence numbers wrapping past 65535, arriving out of order: all play in
// order with nothing lost or late.
TEST(Speaker, SequenceWrap) {
  Sender tx(6, true);
  Rig r;
  const std::uint16_t seqs[] = {65533, 65534, 65535, 0, 1, 2};
  r.insert(tx, 0, seqs[0], kPktTalkStart);
  r.insert(tx, 2, seqs[2], 0);
  r.insert(tx, 1, seqs[1], 0);
  r.render();
  r.insert(tx, 4, seqs[4], 0);
  r.insert(tx, 3, seqs[3], 0);
  r.insert(tx, 5, seqs[5], kPktTalkEnd);
  EXPECT_EQ(r.spk->packets().high(), 2);
  r.renderFor(14);
  EXPECT_EQ(r.spk->packets().next(), 3);
  EXPECT_EQ(r.st.lost.load(), 0u);
  EXPECT_EQ(r.st.late.load(), 0u);
  EXPECT_EQ(r.st.plc.load(), 0u);
  EXPECT_EQ(r.loudChunks, 12);
  EXPECT_EQ(r.events, (std::vector<SpeakerState>{kOn, kOff}));
}

// A stall shorter than 600 ms followed by a new spurt keeps the talking
// indicator on without a flicker.
TEST(Speaker, ShortStallKeepsTalking) {
  Sender tx(4, true);
  Rig r;
  r.insert(tx, 0, 0, kPktTalkStart);
  r.insert(tx, 1, 1, 0);
  r.renderFor(20);  // 200 ms: stalled after the concealment
  ASSERT_TRUE(r.spk->stalled());
  r.insert(tx, 2, 2, kPktTalkStart);
  r.insert(tx, 3, 3, kPktTalkEnd);
  r.renderFor(8);
  EXPECT_EQ(r.st.late.load(), 0u) << "a talk start keeps everything from it on";
  EXPECT_EQ(r.events, (std::vector<SpeakerState>{kOn, kOff}));
}

// Reordering while playing: a packet that arrives after its successor but
// before it is due plays in its place.
TEST(Speaker, ReorderWithinWindowWhilePlaying) {
  Sender tx(6, true);
  Rig r;
  r.insert(tx, 0, 0, kPktTalkStart);
  r.insert(tx, 1, 1, 0);
  r.render();
  r.insert(tx, 3, 3, 0);
  r.insert(tx, 2, 2, 0);
  r.render();
  r.insert(tx, 5, 5, kPktTalkEnd);
  r.insert(tx, 4, 4, 0);
  r.renderFor(12);
  EXPECT_EQ(r.spk->packets().next(), 6);
  EXPECT_EQ(r.st.lost.load(), 0u);
  EXPECT_EQ(r.st.late.load(), 0u);
  EXPECT_EQ(r.st.plc.load(), 0u);
  EXPECT_EQ(r.events, (std::vector<SpeakerState>{kOn, kOff}));
}

// A lost packet: repaired from the next packet's FEC when it has some,
// else concealed.
TEST(Speaker, LostPacketFECOrPLC) {
  struct Case {
    const char* name;
    bool fec;
    std::uint64_t wantFEC, wantPLC;
  } cases[] = {{"fec", true, 1, 0}, {"plc", false, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sender tx(8, c.fec);
    Rig r;
    for (int i = 0; i < 8; ++i) {
      if (i == 4) continue;
      r.insert(tx, i, static_cast<std::uint16_t>(i),
               i == 0 ? kPktTalkStart : (i == 7 ? kPktTalkEnd : 0));
    }
    r.renderFor(16);
    EXPECT_FALSE(r.spk->playing());
    EXPECT_EQ(r.st.lost.load(), 1u);
    EXPECT_EQ(r.st.fec.load(), c.wantFEC);
    EXPECT_EQ(r.st.plc.load(), c.wantPLC);
    EXPECT_EQ(r.st.underruns.load(), 0u);
    EXPECT_EQ(r.loudChunks, 16);
  }
}

// Late, duplicate and out-of-window packets.
TEST(Speaker, LateAndDuplicateDropped) {
  Sender tx(10, true);
  struct Case {
    const char* name;
    int late;   // seq inserted again after 4 chunks (seq 0 and 1 played)
    std::uint64_t wantLate, wantDup;
  } cases[] = {
      {"behind playout", 0, 1, 0},
      {"already buffered", 4, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    for (int i = 0; i < 6; ++i) r.insert(tx, i, static_cast<std::uint16_t>(i), i == 0 ? kPktTalkStart : 0);
    r.renderFor(3);
    int countBefore = r.spk->packets().count();
    r.insert(tx, c.late, static_cast<std::uint16_t>(c.late), 0);
    EXPECT_EQ(r.spk->packets().count(), countBefore);
    EXPECT_EQ(r.st.late.load(), c.wantLate);
    EXPECT_EQ(r.st.duplicates.load(), c.wantDup);
  }
}

// A late packet while playing enters the history with a margin of -frame
// and so blocks drift drops while its bucket is in the window (2 s in
// "auto"); without it, quiet surplus frames are dropped after 0.5 s.
TEST(Speaker, LatePacketBlocksDrops) {
  struct Case {
    const char* name;
    bool late;
    bool wantDrops;
  } cases[] = {{"no late packet", false, true}, {"late packet", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sender tx(120, true, 960, [](int) { return false; });
    Rig r;
    // Three packets at once, then one every 20 ms: a surplus of about
    // one frame, not enough for fast trim.
    r.insert(tx, 0, 0, kPktTalkStart);
    r.insert(tx, 1, 1, 0);
    r.insert(tx, 2, 2, 0);
    r.render();
    r.render();
    r.render();
    if (c.late) {
      r.insert(tx, 0, 0, 0);
      EXPECT_EQ(r.st.late.load(), 1u);
      auto m = r.spk->delay().margins().min(r.ctx.clock, 8);
      EXPECT_TRUE(m.valid);
      EXPECT_EQ(m.m1, -960);
    }
    int next = 3;
    for (int chunk = 0; chunk < 150; ++chunk) {
      if (chunk % 2 == 0) {
        r.insert(tx, next, static_cast<std::uint16_t>(next), 0);
        ++next;
      }
      r.render();
    }
    EXPECT_FALSE(r.spk->decision().fastTrim());
    EXPECT_EQ(r.st.driftDrops.load() > 0, c.wantDrops) << r.st.driftDrops.load();
  }
}

// Sequence jumps of +200: a restart while playing, a move of next while
// waiting.
TEST(Speaker, SequenceJump) {
  Sender tx(6, true);
  {
    SCOPED_TRACE("playing");
    Rig r;
    r.insert(tx, 0, 10, kPktTalkStart);
    r.insert(tx, 1, 11, 0);
    r.render();
    ASSERT_TRUE(r.spk->playing());
    r.insert(tx, 2, 210, 0);
    EXPECT_FALSE(r.spk->playing());
    EXPECT_EQ(r.spk->packets().next(), 210);
    EXPECT_EQ(r.spk->packets().count(), 1);
    EXPECT_EQ(r.spk->decision().waitingSince(), r.ctx.clock);
  }
  {
    SCOPED_TRACE("waiting");
    Rig r;
    r.spk->delay().setJitterHold(0.05);  // a large target keeps it waiting
    r.insert(tx, 0, 10, 0);
    r.insert(tx, 1, 11, 0);
    r.insert(tx, 2, 100, 0);
    r.insert(tx, 3, 210, 0);
    EXPECT_FALSE(r.spk->playing());
    EXPECT_EQ(r.spk->packets().next(), 210 - 127);
    EXPECT_EQ(r.spk->packets().count(), 2) << "10 and 11 dropped, 100 and 210 kept";
  }
}

// Network silence while playing: one underrun, 60 ms of concealment, stop;
// talking stays on until 600 ms after the last stored packet.
TEST(Speaker, NetworkSilence) {
  Sender tx(2, true);
  Rig r;
  r.insert(tx, 0, 0, kPktTalkStart);
  r.insert(tx, 1, 1, 0);
  std::int64_t at = r.ctx.clock;
  r.renderFor(4);
  EXPECT_EQ(r.st.underruns.load(), 0u);
  r.renderFor(7);
  EXPECT_EQ(r.st.underruns.load(), 1u);
  EXPECT_EQ(r.st.plc.load(), 3u);
  EXPECT_FALSE(r.spk->playing());
  EXPECT_TRUE(r.spk->stalled());
  EXPECT_TRUE(r.spk->spurt().talking());
  while (r.ctx.clock - at < 28800) r.render();
  EXPECT_EQ(r.events, (std::vector<SpeakerState>{kOn}));
  r.render();
  EXPECT_EQ(r.events, (std::vector<SpeakerState>{kOn, kOff}));
  r.renderFor(10);
  EXPECT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.st.underruns.load(), 1u);
}

// A burst after a stall: only the newest ceil(target / frame) remain, the
// older are late; a talk start in the burst keeps everything from it on.
TEST(Speaker, BurstAfterStall) {
  struct Case {
    const char* name;
    int startAt;  // index in the burst with talk start, -1 none
    std::uint16_t wantNext;
    std::uint64_t wantLate;
  } cases[] = {{"no start", -1, 9, 5}, {"start in burst", 4, 8, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sender tx(10, true);
    Rig r;
    r.insert(tx, 0, 1, kPktTalkStart);
    r.insert(tx, 1, 2, 0);
    r.renderFor(12);
    ASSERT_TRUE(r.spk->stalled());
    ASSERT_TRUE(r.spk->spurt().talking());
    r.spk->delay().setJitterHold(0.00667);  // the next target: 1920, two frames
    for (int i = 0; i < 7; ++i) {
      r.insert(tx, 2 + i, static_cast<std::uint16_t>(3 + i), i == c.startAt ? kPktTalkStart : 0);
    }
    r.render();
    EXPECT_TRUE(r.spk->playing());
    EXPECT_EQ(r.spk->delay().target(), 1920);
    EXPECT_EQ(r.st.late.load(), c.wantLate);
    EXPECT_EQ(static_cast<std::uint16_t>(r.spk->packets().next()), c.wantNext) << "next after the first played";
  }
}

// Talking events: on at start, whisper change mid spurt, off at the end.
TEST(Speaker, WhisperChangeMidSpurt) {
  Sender tx(4, true);
  Rig r;
  r.insert(tx, 0, 0, kPktTalkStart);
  r.insert(tx, 1, 1, 0);
  r.insert(tx, 2, 2, kPktWhisper);
  r.insert(tx, 3, 3, kPktWhisper | kPktTalkEnd);
  r.renderFor(10);
  EXPECT_EQ(r.events, (std::vector<SpeakerState>{kOn, {7, true, true}, kOff}));
}

// Bare end markers: ignored when idle; ends the spurt when reached.
TEST(Speaker, BareEndMarker) {
  Sender tx(3, true);
  Rig idle;
  idle.marker(5);
  EXPECT_EQ(idle.spk->packets().count(), 0);
  EXPECT_FALSE(idle.spk->packets().started());

  Rig r;
  r.insert(tx, 0, 0, kPktTalkStart);
  r.insert(tx, 1, 1, 0);
  r.marker(2);
  EXPECT_EQ(r.spk->packets().ends(), 1);
  r.renderFor(8);
  EXPECT_FALSE(r.spk->playing());
  EXPECT_EQ(r.events, (std::vector<SpeakerState>{kOn, kOff}));
  EXPECT_EQ(r.st.underruns.load(), 0u);
  EXPECT_EQ(r.st.plc.load(), 0u);
  EXPECT_EQ(r.spk->packets().count(), 0);
}

// Gain multiplies the output; the first render starts at the gain.
TEST(Speaker, GainApplied) {
  Sender tx(2, true);
  Rig ref;
  ref.insert(tx, 0, 0, kPktTalkStart);
  ref.insert(tx, 1, 1, kPktTalkEnd);
  std::vector<std::vector<float>> refOut;
  for (int i = 0; i < 4; ++i) {
    ref.render();
    refOut.push_back(ref.out);
  }
  for (float g : {0.5f, 0.0f, 2.0f}) {
    SCOPED_TRACE(g);
    Rig r;
    r.insert(tx, 0, 0, kPktTalkStart);
    r.insert(tx, 1, 1, kPktTalkEnd);
    for (int i = 0; i < 4; ++i) {
      r.render(480, g);
      for (std::size_t k = 0; k < r.out.size(); ++k) ASSERT_FLOAT_EQ(r.out[k], refOut[static_cast<std::size_t>(i)][k] * g);
    }
  }
  // A change of gain ramps linearly across one chunk.
  Rig r;
  r.insert(tx, 0, 0, kPktTalkStart);
  r.insert(tx, 1, 1, kPktTalkEnd);
  r.render(480, 1.0f);
  r.render(480, 0.0f);
  const auto& o = r.out;
  const auto& want = refOut[1];
  EXPECT_NEAR(o[0], want[0] * (1 - 1.0f / 480), 1e-6);
  EXPECT_FLOAT_EQ(o[958], 0.0f);
  r.render(480, 0.0f);
  for (float v : r.out) EXPECT_EQ(v, 0.0f);
}

// Rendering adds into the mix instead of overwriting it.
TEST(Speaker, RenderAddsIntoMix) {
  Sender tx(1, true);
  Rig a;
  a.insert(tx, 0, 0, kPktTalkStart | kPktTalkEnd);
  a.render();
  std::vector<float> alone = a.out;
  Rig b;
  b.insert(tx, 0, 0, kPktTalkStart | kPktTalkEnd);
  std::vector<float> mix(960, 0.25f);
  b.spk->render(b.ctx, mix, 480, 1.0f);
  for (std::size_t i = 0; i < mix.size(); ++i) ASSERT_FLOAT_EQ(mix[i], alone[i] + 0.25f);
}

// EndSpeaker mid spurt: a fade over at most 240 frames, packets without
// talk start ignored for 200 ms, one talking-off after the fade.
TEST(Speaker, CutFadesAndIgnores) {
  Sender tx(10, true);
  Rig r;
  for (int i = 0; i < 4; ++i) r.insert(tx, i, static_cast<std::uint16_t>(i), i == 0 ? kPktTalkStart : 0);
  r.render();
  r.spk->requestCut();
  r.render();
  bool silentTail = true;
  for (std::size_t i = 2 * 240; i < r.out.size(); ++i) silentTail = silentTail && r.out[i] == 0.0f;
  EXPECT_TRUE(silentTail);
  EXPECT_NE(r.out[0], 0.0f);
  EXPECT_FALSE(r.spk->playing());
  EXPECT_EQ(r.events, (std::vector<SpeakerState>{kOn, kOff}));
  EXPECT_EQ(r.spk->packets().count(), 0);
  r.insert(tx, 4, 4, 0);
  EXPECT_EQ(r.spk->packets().count(), 0) << "ignored within 200 ms";
  r.insert(tx, 5, 5, kPktTalkStart);
  EXPECT_EQ(r.spk->packets().count(), 1) << "a talk start passes";
  EXPECT_FALSE(r.spk->cutRequested());
}

// "stable" keeps the start-up target at 60 ms or more; "low" caps it.
TEST(Speaker, ModeTargets) {
  struct Case {
    const char* mode;
    int frameSize;
    double jitHold;
    int want;
  } cases[] = {
      {"stable", 480, 0, 2880},   {"auto", 480, 0, 480},      {"low", 960, 0, 960},
      {"low", 960, 1.0, 2880},    {"auto", 960, 1.0, 7200},   {"stable", 960, 1.0, 12000},
      {"bogus", 960, 0.01, 960 + 1440},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.frameSize));
    Sender tx(1, true, c.frameSize);
    Rig r(c.mode);
    r.spk->delay().setJitterHold(c.jitHold);
    r.insert(tx, 0, 0, kPktTalkStart);
    EXPECT_EQ(r.spk->delay().target(), c.want);
  }
}

// Simulated network: packets sent one frame apart (20 ms unless the
// sender's frames are shorter), arriving after a delay.
struct Net {
  Rig& r;
  const Sender& tx;
  std::multimap<std::int64_t, int> pending;  // arrival -> packet index
  std::int64_t t0;
  Net(Rig& rig, const Sender& s) : r(rig), tx(s), t0(rig.now()) {}
  std::int64_t sentAt(int i) const { return t0 + std::int64_t{i} * tx.frameSize * 1'000'000'000 / 48000; }
  void send(int i, std::int64_t delay) { pending.emplace(sentAt(i) + delay, i); }
  void run(int chunks) {
    for (int c = 0; c < chunks; ++c) {
      while (!pending.empty() && pending.begin()->first <= r.now()) {
        auto [arr, i] = *pending.begin();
        pending.erase(pending.begin());
        r.insert(tx, i, static_cast<std::uint16_t>(i), i == 0 ? kPktTalkStart : 0, arr);
      }
      r.render();
    }
  }
};

// The target grows under jitter and shrinks again after calm.
TEST(Speaker, TargetFollowsJitter) {
  Sender tx(900, true);
  Rig r;
  Net net(r, tx);
  // Every second packet 15 ms late: the order stays, the spacing jitters.
  for (int i = 0; i < 300; ++i) net.send(i, (i % 2 == 1) ? 15 * kMs : 0);
  net.run(600);
  EXPECT_GT(r.spk->delay().jitter(), 0.005);
  int jittery = r.spk->delay().targetFor(r.ctx, 960);
  EXPECT_GE(jittery, 960 + 1440);
  EXPECT_GT(r.spk->cushion(r.ctx), 48);
  for (int i = 300; i < 900; ++i) net.send(i, 15 * kMs);
  net.run(1200);
  EXPECT_LT(r.spk->delay().targetFor(r.ctx, 960), 960 + 48);
  EXPECT_EQ(r.spk->cushion(r.ctx), 0);
}

// Drift: a standing surplus of frames is trimmed (fast trim, quiet frames
// at once, loud ones every second eligible frame) until it turns negative.
TEST(Speaker, DriftDropsSurplus) {
  struct Case {
    const char* name;
    bool loud;
  } cases[] = {{"loud", true}, {"quiet", false}};
  std::map<std::string, int> dropsAt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sender tx(200, true, 960, [&](int) { return c.loud; });
    Rig r;
    Net net(r, tx);
    // The first six packets come together, the rest on time: a surplus of
    // about five frames over a cushion of zero.
    for (int i = 0; i < 200; ++i) net.send(i, i < 6 ? (5 - i) * 20 * kMs : 0);
    net.run(60);  // playout starts at 100 ms; 0.5 s of history after that
    net.run(1);  // the first render with 0.5 s of history
    dropsAt[c.name] = static_cast<int>(r.st.driftDrops.load());
    net.run(140);
    EXPECT_GE(r.st.driftDrops.load(), 3u);
    EXPECT_LE(r.st.driftDrops.load(), 6u);
    EXPECT_FALSE(r.spk->decision().fastTrim());
    EXPECT_GT(r.spk->delay().margins().since(), 4800) << "history reset when fast trim ended";
    EXPECT_LE(r.spk->buffered(), 2 * 960 + 480);
    EXPECT_EQ(r.st.lost.load(), 0u);
    EXPECT_EQ(r.st.underruns.load(), 0u);
  }
  // Quiet frames go as soon as they are eligible, all in one render; loud
  // ones only every second eligible frame.
  EXPECT_EQ(dropsAt["quiet"], 5);
  EXPECT_EQ(dropsAt["loud"], 0);
}

// After an arrival spike (the network holds packets back, then delivers
// them together) the buffer is left with the held-back audio on top of its
// target (longer spikes stall playout, which restarts at the target); once arrivals are regular again it returns to the target within
// 5 s, even when every frame is loud, with no further concealment. (With
// 20 ms frames the spike's own jitter, held for 2 s, keeps a cushion that
// holds the last frame for about 5 s: the cases use the default 10 ms.)
TEST(Speaker, ReturnsToTargetAfterSpike) {
  struct Case {
    const char* name;
    int frameSize;
    std::int64_t spike;  // how long the network holds packets back
  } cases[] = {
      {"10 ms frames, 20 ms spike", 480, 20 * kMs},
      {"10 ms frames, 30 ms spike", 480, 30 * kMs},
      {"10 ms frames, 50 ms spike", 480, 50 * kMs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int perSec = 48000 / c.frameSize;
    Sender tx(10 * perSec, true, c.frameSize);
    Rig r;
    Net net(r, tx);
    // On time for 2 s; then the packets sent during the spike arrive
    // together at its end; on time again after it.
    const std::int64_t spikeAt = net.sentAt(2 * perSec), spikeEnd = spikeAt + c.spike;
    for (int i = 0; i < 10 * perSec; ++i) {
      std::int64_t sent = net.sentAt(i);
      net.send(i, sent >= spikeAt && sent < spikeEnd ? spikeEnd - sent : 0);
    }
    while (r.now() < spikeAt) net.run(1);
    ASSERT_TRUE(r.spk->playing());
    const int target = r.spk->delay().target();
    const double calm = r.spk->delay().depth();
    ASSERT_LE(calm, target + 1);
    while (r.now() <= spikeEnd) net.run(1);
    const std::uint64_t plc = r.st.plc.load();
    EXPECT_GE(r.spk->buffered(), target + c.spike * 48000 / 1'000'000'000 - c.frameSize)
        << "the held-back audio is buffered";
    // 5 s of simulated time with regular arrivals.
    while (r.now() < spikeEnd + 5000 * kMs) net.run(1);
    EXPECT_LE(r.spk->delay().depth(), target + 48) << "depth back at the target of " << target;
    EXPECT_LE(r.spk->buffered(), target) << "nothing left on top of the target";
    EXPECT_EQ(r.st.plc.load(), plc) << "no concealment after the spike";
    EXPECT_EQ(r.st.lost.load(), 0u);
    EXPECT_EQ(r.st.late.load(), 0u);
    EXPECT_TRUE(r.spk->playing());
  }
}

// Dropped frames leave the output, and the frame committed after a drop
// fades in from the dropped frame's start over 120 frames: the rendered
// stream is exactly the decoded packets with the drops cut out.
TEST(Speaker, CrossfadeAfterDrop) {
  Sender tx(200, true);
  Rig r;
  Net net(r, tx);
  for (int i = 0; i < 200; ++i) net.send(i, i < 6 ? (5 - i) * 20 * kMs : 0);
  std::vector<float> got;
  for (int c = 0; c < 120; ++c) {
    net.run(1);
    if (r.spk->played()) got.insert(got.end(), r.out.begin(), r.out.end());
  }
  ASSERT_GE(r.st.driftDrops.load(), 3u);
  EXPECT_EQ(r.st.driftInserts.load(), 0u);
  EXPECT_EQ(r.st.plc.load(), 0u);

  auto dec = opus::NewDecoder(48000, 2);
  ASSERT_TRUE(dec.ok());
  std::vector<std::vector<float>> frames;
  for (int i = 0; i < 200; ++i) {
    std::vector<float> f(1920);
    auto n = dec->DecodeFloat(tx[i], f, false);
    ASSERT_TRUE(n.ok());
    ASSERT_EQ(*n, 960);
    frames.push_back(std::move(f));
  }
  auto near = [](const float* a, const float* b) {
    for (int i = 0; i < 1920; ++i) {
      if (std::abs(a[i] - b[i]) > 1e-6f) return false;
    }
    return true;
  };
  std::size_t pos = 0;
  int k = 0, fades = 0;
  while (pos + 1920 <= got.size() && k + 1 < 200) {
    if (near(&got[pos], frames[static_cast<std::size_t>(k)].data())) {
      pos += 1920;
      ++k;
      continue;
    }
    // Frame k was dropped: frame k + 1 fades in from its start.
    std::vector<float> want = frames[static_cast<std::size_t>(k + 1)];
    const auto& xf = frames[static_cast<std::size_t>(k)];
    for (int i = 0; i < 120; ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        auto j = static_cast<std::size_t>(2 * i + ch);
        want[j] = xf[j] + (want[j] - xf[j]) * (static_cast<float>(i + 1) / 121.0f);
      }
    }
    ASSERT_TRUE(near(&got[pos], want.data())) << "at packet " << k;
    ++fades;
    pos += 1920;
    k += 2;
  }
  EXPECT_EQ(static_cast<std::uint64_t>(fades), r.st.driftDrops.load());
  EXPECT_GE(pos + 1920, got.size());
}

// Drift: audio arriving just in time under loss (cushion of one frame
// with FEC) gets a concealment frame inserted.
TEST(Speaker, DriftInsertsWhenShort) {
  Sender tx(400, true);
  Rig r;
  Net net(r, tx);
  for (int i = 0; i < 400; ++i) {
    if (i == 10 || i == 20 || i == 30) continue;  // losses make the speaker lossy
    net.send(i, 0);
  }
  net.run(400);
  EXPECT_GE(r.st.lost.load(), 3u);
  EXPECT_TRUE(r.spk->concealment().lossy());
  EXPECT_GE(r.st.driftInserts.load(), 1u);
}

// A full event queue loses the event but keeps the state right.
TEST(Speaker, FullEventQueue) {
  Sender tx(1, true);
  Rig r;
  r.ev.n = eventQueue::kCap;
  r.insert(tx, 0, 0, kPktTalkStart | kPktTalkEnd);
  r.spk->render(r.ctx, std::span<float>(r.out.data(), 0), 0, 1.0f);
  std::vector<float> mix(960);
  r.spk->render(r.ctx, mix, 480, 1.0f);
  EXPECT_TRUE(r.spk->spurt().talking());
  EXPECT_EQ(r.st.eventsDropped.load(), 1u);
}

// A packet the decoder refuses is counted and concealed; playout goes on.
TEST(Speaker, InvalidPacketConcealed) {
  Sender tx(3, true);
  Rig r;
  std::vector<std::uint8_t> junk = {0xff, 0xff, 0xff};
  r.insert(tx, 0, 0, kPktTalkStart);
  r.spk->insert(r.ctx, junk, r.now(), 960, 960, 1, 0);
  r.insert(tx, 2, 2, kPktTalkEnd);
  r.renderFor(8);
  EXPECT_EQ(r.st.invalid.load(), 1u);
  EXPECT_EQ(r.st.plc.load(), 1u);
  EXPECT_EQ(r.events, (std::vector<SpeakerState>{kOn, kOff}));
}

// Under loss with FEC the cushion keeps one frame, so the packet whose FEC
// repairs a loss is already there; the lossy flag expires after 20 s
// without a loss, and the debug snapshot applies that without writing it.
TEST(Speaker, CushionUnderLossAndExpiry) {
  Sender tx(40, true);
  Rig r;
  for (int i = 0; i < 40; ++i) {
    if (i == 5 || i == 9) continue;
    r.insert(tx, i, static_cast<std::uint16_t>(i), i == 0 ? kPktTalkStart : 0);
  }
  r.renderFor(24);
  EXPECT_EQ(r.st.lost.load(), 2u);
  EXPECT_TRUE(r.spk->concealment().lossy());
  EXPECT_TRUE(r.spk->concealment().haveFEC());
  EXPECT_EQ(r.spk->cushion(r.ctx), 960);
  EXPECT_DOUBLE_EQ(r.spk->debug(r.ctx.clock, "auto").CushionMs, 20.0);
  // No recent FEC packet: nothing extra.
  EXPECT_DOUBLE_EQ(r.spk->debug(r.ctx.clock + 48000, "auto").CushionMs, 0.0);
  std::int64_t expiry = r.spk->concealment().lossAt() + 960000;
  EXPECT_TRUE(r.spk->debug(expiry, "auto").CushionMs == 0.0);
  EXPECT_TRUE(r.spk->concealment().lossy()) << "the snapshot does not write the flag";
  callbackCtx later = r.ctx;
  later.clock = expiry;
  EXPECT_EQ(r.spk->cushion(later), 0);
  EXPECT_FALSE(r.spk->concealment().lossy());
}

// The debug snapshot reflects the playback state and is safe to take from
// another task while playback runs.
TEST(Speaker, DebugSnapshotConcurrent) {
  Sender tx(50, true);
  Rig r;
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      SpeakerDebug d = r.spk->debug(0, "auto");
      EXPECT_EQ(d.ID, 7u);
      EXPECT_GE(d.Queued, 0);
      reads.fetch_add(1);
    }
  });
  for (int i = 0; i < 50; ++i) {
    r.insert(tx, i, static_cast<std::uint16_t>(i), i == 0 ? kPktTalkStart : 0);
    r.render();
    r.render();
  }
  while (reads.load() < 10) std::this_thread::yield();
  stop = true;
  reader.join();
  SpeakerDebug d = r.spk->debug(r.ctx.clock, "auto");
  EXPECT_TRUE(d.Playing);
  EXPECT_TRUE(d.Talking);
  EXPECT_DOUBLE_EQ(d.TargetMs, 20.0);
  EXPECT_GT(d.DepthMs, 0.0);
}

}  // namespace
}  // namespace voxharbor::audio

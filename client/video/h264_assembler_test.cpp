#include "client/video/h264_assembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "client/video/h264_test_data.h"
#include "client/video/limits.h"

namespace voxharbor::video {
namespace {

using namespace std::chrono_literals;
using Octets = std::vector<uint8_t>;

base::MonoTime T(int64_t ms) { return base::MonoTime(std::chrono::milliseconds(100000 + ms)); }

using testdata::kPPS;
using testdata::kSPS;
using testdata::Nal;

Octets IDR(size_t size, uint8_t seed = 1) { return Nal(0x65, size, seed); }   // nri 3, type 5
Octets Slice(size_t size, uint8_t seed = 1) { return Nal(0x41, size, seed); } // nri 2, type 1
Octets SEI(size_t size) { return Nal(0x06, size); }                          // nri 0, type 6

Octets StapA(const std::vector<Octets>& nals) {
  Octets p = {0x78};  // nri 3, type 24
  for (const auto& n : nals) {
    p.push_back(static_cast<uint8_t>(n.size() >> 8));
    p.push_back(static_cast<uint8_t>(n.size()));
    p.insert(p.end(), n.begin(), n.end());
  }
  return p;
}

// FuA: the FU-A fragments of one NAL unit, `chunk` bytes of it per packet.
std::vector<Octets> FuA(const Octets& nal, size_t chunk) {
  std::vector<Octets> out;
  const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0xE0) | 28);
  for (size_t off = 1; off < nal.size(); off += chunk) {
    const size_t n = std::min(chunk, nal.size() - off);
    uint8_t h = nal[0] & 0x1F;
    if (off == 1) h |= 0x80;
    if (off + n == nal.size()) h |= 0x40;
    Octets p = {indicator, h};
    p.insert(p.end(), nal.begin() + off, nal.begin() + off + n);
    out.push_back(std::move(p));
  }
  return out;
}

Octets AnnexB(const std::vector<Octets>& nals) {
  Octets out;
  for (const auto& n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

struct Pkt {
  uint16_t seq;
  uint32_t ts;
  bool marker;
  Octets payload;
};

// Stream numbers the packets of successive units as a sender would.
struct Stream {
  uint16_t seq = 1000;
  uint32_t ts = 90000;
  uint32_t step = 3000;  // 30 frames a second

  std::vector<Pkt> Unit(const std::vector<Octets>& payloads, bool marker = true) {
    std::vector<Pkt> out;
    for (size_t i = 0; i < payloads.size(); ++i) {
      out.push_back({seq++, ts, marker && i + 1 == payloads.size(), payloads[i]});
    }
    ts += step;
    return out;
  }
  // Keyframe: STAP-A(SPS, PPS), then the IDR slice in FU-A fragments.
  std::vector<Pkt> Keyframe(const Octets& idr = IDR(3000)) {
    std::vector<Octets> p = {StapA({kSPS, kPPS})};
    for (auto& f : FuA(idr, 1000)) p.push_back(f);
    return Unit(p);
  }
  // Delta: a P slice, whole when small, else in FU-A fragments.
  std::vector<Pkt> Delta(const Octets& slice = Slice(2500)) {
    if (slice.size() <= 1000) return Unit({slice});
    return Unit(FuA(slice, 1000));
  }
};

const Octets kKeyAU = AnnexB({kSPS, kPPS, IDR(3000)});
const Octets kDeltaAU = AnnexB({Slice(2500)});

// Feed offers packets as the relay's receive loop does: Push, then Tick.
std::vector<Frame> Feed(Assembler& a, const std::vector<Pkt>& pkts, base::MonoTime now) {
  std::vector<Frame> out;
  for (const auto& p : pkts) {
    for (auto& f : a.Push(p.seq, p.ts, p.marker, p.payload, now)) out.push_back(std::move(f));
    for (auto& f : a.Tick(now)) out.push_back(std::move(f));
  }
  return out;
}

std::vector<Pkt> Concat(std::initializer_list<std::vector<Pkt>> parts) {
  std::vector<Pkt> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Assembler, KeyframeAsFirstPackets) {
  Assembler a;
  Stream s;
  auto frames = Feed(a, s.Keyframe(), T(5));
  ASSERT_EQ(frames.size(), 1u);
  const Frame& f = frames[0];
  EXPECT_TRUE(f.Key);
  EXPECT_EQ(f.Data, kKeyAU);
  EXPECT_EQ(f.TS, 90000u);
  EXPECT_EQ(f.PTS, 0);
  EXPECT_EQ(f.Recv, T(5));
  ASSERT_TRUE(f.SPS.has_value());
  EXPECT_EQ(f.SPS->W, 1920);
  EXPECT_EQ(f.SPS->H, 1080);
  EXPECT_EQ(f.SPS->Codec(), "avc1.640028");

  auto delta = Feed(a, s.Delta(), T(38));
  ASSERT_EQ(delta.size(), 1u);
  EXPECT_FALSE(delta[0].Key);
  EXPECT_FALSE(delta[0].SPS.has_value());
  EXPECT_EQ(delta[0].Data, kDeltaAU);
  EXPECT_EQ(delta[0].PTS, 33333);  // 3000 ticks
  EXPECT_EQ(a.Stats(), (AssemblerStats{2, 1, 0, 0, 7, [] {
                          size_t n = 0;
                          Stream s2;
                          for (auto& p : Concat({s2.Keyframe(), s2.Delta()})) n += p.payload.size();
                          return uint64_t(n);
                        }()}));
}

// Arrival orders of one keyframe (4 packets) followed by a delta frame (3):
// the keyframe is delivered once its last missing packet arrives, then the
// delta frame when it is complete.
TEST(Assembler, Reordering) {
  struct Case {
    const char* name;
    std::vector<int> order;    // indexes into the 7 packets
    size_t firstAfter;         // packets pushed before the keyframe comes out
  } cases[] = {
      {"in order", {0, 1, 2, 3, 4, 5, 6}, 4},
      {"keyframe reversed", {3, 2, 1, 0, 4, 5, 6}, 4},
      {"first packet last", {1, 2, 3, 0, 4, 5, 6}, 4},
      {"start fragment late", {0, 2, 3, 1, 4, 5, 6}, 4},
      {"interleaved with the delta", {4, 0, 5, 2, 1, 6, 3}, 7},
      {"all reversed", {6, 5, 4, 3, 2, 1, 0}, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    const auto pkts = Concat({s.Keyframe(), s.Delta()});
    Assembler a;
    std::vector<Frame> frames;
    for (size_t i = 0; i < c.order.size(); ++i) {
      const Pkt& p = pkts[c.order[i]];
      auto got = Feed(a, {p}, T(int64_t(i)));
      if (i + 1 < c.firstAfter) {
        EXPECT_TRUE(got.empty()) << i;
      }
      for (auto& f : got) frames.push_back(std::move(f));
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0].Key);
    EXPECT_EQ(frames[0].Data, kKeyAU);
    EXPECT_EQ(frames[1].Data, kDeltaAU);
    EXPECT_EQ(frames[1].PTS, 33333);
    EXPECT_EQ(a.Stats().Lost, 0u);
    EXPECT_EQ(a.Stats().Dropped, 0u);
  }
}

TEST(Assembler, ShuffledWithinGiveUp) {
  // A longer stream shuffled within windows of 8 packets: every unit comes
  // out once, in order, with the right bytes.
  Stream s;
  std::vector<Pkt> pkts;
  std::vector<Octets> want;
  for (int g = 0; g < 5; ++g) {
    auto k = s.Keyframe(IDR(2500 + g, uint8_t(g)));
    pkts.insert(pkts.end(), k.begin(), k.end());
    want.push_back(AnnexB({kSPS, kPPS, IDR(2500 + g, uint8_t(g))}));
    for (int d = 0; d < 6; ++d) {
      const Octets slice = Slice(size_t(300 + 900 * d), uint8_t(d + 10 * g));
      auto p = s.Delta(slice);
      pkts.insert(pkts.end(), p.begin(), p.end());
      want.push_back(AnnexB({slice}));
    }
  }
  std::mt19937 rng(7);
  for (size_t i = 8; i < pkts.size(); i += 8) std::shuffle(pkts.begin() + i, pkts.begin() + std::min(i + 8, pkts.size()), rng);
  Assembler a;
  auto frames = Feed(a, pkts, T(0));
  ASSERT_EQ(frames.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(frames[i].Data, want[i]) << i;
    EXPECT_EQ(frames[i].Key, i % 7 == 0) << i;
    EXPECT_EQ(frames[i].PTS, int64_t(i) * 3000 * 1000000 / 90000) << i;
  }
}

TEST(Assembler, LargeUnitInRandomOrder) {
  // 3000 fragments shuffled within blocks of 1500 (so that no packet is
  // more than half a ring from the newest): the walk resumes past the
  // packets it already checked and must still see every hole being filled.
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Assembler a;
    Stream s;
    s.seq = static_cast<uint16_t>(65000 + seed);  // across the wrap
    ASSERT_EQ(Feed(a, s.Keyframe(), T(0)).size(), 1u);
    Octets slice(1 + 3000 * 100);
    for (size_t i = 0; i < slice.size(); ++i) slice[i] = static_cast<uint8_t>(i * 31 + seed);
    slice[0] = 0x41;
    auto pkts = s.Unit(FuA(slice, 100));
    ASSERT_EQ(pkts.size(), 3000u);
    std::mt19937 rng(seed);
    std::shuffle(pkts.begin(), pkts.begin() + 1500, rng);
    std::shuffle(pkts.begin() + 1500, pkts.end(), rng);
    std::vector<Frame> frames;
    for (size_t i = 0; i < pkts.size(); ++i) {
      auto got = Feed(a, {pkts[i]}, T(1));
      if (i + 1 < pkts.size()) {
        ASSERT_TRUE(got.empty()) << i;
      }
      for (auto& f : got) frames.push_back(std::move(f));
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Data, AnnexB({slice}));
    // The following unit is assembled as usual.
    ASSERT_EQ(Feed(a, s.Delta(), T(2)).size(), 1u);
  }
}

TEST(Assembler, PacketOverwrittenByOneARingLaterIsAHole) {
  // A waiting unit's packet whose slot is taken by the packet 4096 later
  // is gone: the unit has a hole even after its known gap is filled.
  Assembler a;
  Stream s;
  ASSERT_EQ(Feed(a, s.Keyframe(), T(0)).size(), 1u);
  const uint16_t S = s.seq;
  std::vector<Octets> slices;
  for (int i = 0; i < 3000; ++i) slices.push_back(Slice(10, uint8_t(i)));
  auto unit = s.Unit(slices);  // S .. S+2999, one picture
  const Pkt late = unit[2990];
  unit.erase(unit.begin() + 2990);
  EXPECT_TRUE(Feed(a, unit, T(1)).empty());  // hole at S+2990 noticed at 1
  // Small delta frames S+3000 .. S+4095, then S+4101, which lands in the
  // slot of S+5 (S's own slot stays).
  for (int i = 0; i < 1096; ++i) EXPECT_TRUE(Feed(a, s.Delta(Slice(5)), T(2)).empty());
  s.seq = static_cast<uint16_t>(S + 4101);
  EXPECT_TRUE(Feed(a, s.Delta(Slice(5)), T(2)).empty());
  EXPECT_TRUE(Feed(a, {late}, T(3)).empty());
  EXPECT_TRUE(a.Tick(T(201)).empty());
  EXPECT_EQ(a.Stats().Lost, 1u);
  EXPECT_EQ(a.Stats().Frames, 1u);
}

TEST(Assembler, DeltaBeforeAnyKeyframe) {
  Assembler a;
  Stream s;
  EXPECT_TRUE(a.WantKeyframe(T(0)));  // at once
  EXPECT_TRUE(Feed(a, s.Delta(), T(10)).empty());
  EXPECT_TRUE(Feed(a, s.Delta(Slice(500)), T(40)).empty());
  EXPECT_FALSE(a.WantKeyframe(T(40)));
  EXPECT_FALSE(a.WantKeyframe(T(999)));
  EXPECT_TRUE(a.WantKeyframe(T(1000)));  // repeated every second
  EXPECT_FALSE(a.WantKeyframe(T(1500)));
  EXPECT_TRUE(a.WantKeyframe(T(2000)));
  EXPECT_EQ(a.Stats().Frames, 0u);
  EXPECT_EQ(a.Stats().Dropped, 0u);  // never assembled

  auto frames = Feed(a, s.Keyframe(), T(2010));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].Key);
  EXPECT_EQ(frames[0].PTS, 0);  // the first delivered unit
  EXPECT_FALSE(a.WantKeyframe(T(5000)));
}

TEST(Assembler, LostPacketOfDeltaFrame) {
  struct Case {
    const char* name;
    int64_t lastRequest;  // when the previous keyframe request went out
    int64_t wantAt;       // first time WantKeyframe is true after the loss
  } cases[] = {
      {"previous request long ago: at once", -5000, 210},
      {"previous request recent: 300 ms after it", 0, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Assembler a;
    Stream s;
    EXPECT_TRUE(a.WantKeyframe(T(c.lastRequest)));
    ASSERT_EQ(Feed(a, s.Keyframe(), T(0)).size(), 1u);
    EXPECT_FALSE(a.WantKeyframe(T(1)));

    auto d = s.Delta();  // 3 fragments; the middle one is lost
    d.erase(d.begin() + 1);
    EXPECT_TRUE(Feed(a, d, T(10)).empty());
    EXPECT_TRUE(a.Tick(T(209)).empty());
    EXPECT_EQ(a.Stats().Lost, 0u);
    EXPECT_TRUE(a.Tick(T(210)).empty());
    EXPECT_EQ(a.Stats().Lost, 1u);
    for (int64_t t = 210; t < c.wantAt; t += 10) EXPECT_FALSE(a.WantKeyframe(T(t))) << t;
    EXPECT_TRUE(a.WantKeyframe(T(c.wantAt)));

    // Later delta frames are not assembled at all until a keyframe start.
    EXPECT_TRUE(Feed(a, s.Delta(), T(250)).empty());
    EXPECT_TRUE(Feed(a, s.Delta(Slice(400)), T(280)).empty());
    EXPECT_EQ(a.Stats().Dropped, 0u);
    EXPECT_TRUE(a.WantKeyframe(T(c.wantAt + 1000)));  // repeated while waiting

    auto frames = Feed(a, s.Keyframe(), T(300));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].Key);
    EXPECT_EQ(frames[0].PTS, 4 * 33333 + 1);  // 12000 ticks after the first
    ASSERT_EQ(Feed(a, s.Delta(), T(330)).size(), 1u);
    EXPECT_EQ(a.Stats().Lost, 1u);
  }
}

TEST(Assembler, MissingMarker) {
  // The marker is absent: the unit ends when the next timestamp arrives.
  {
    Assembler a;
    Stream s;
    ASSERT_EQ(Feed(a, s.Keyframe(), T(0)).size(), 1u);
    auto noMarker = s.Unit({Slice(300, 1), Slice(300, 2)}, /*marker=*/false);
    EXPECT_TRUE(Feed(a, noMarker, T(10)).empty());
    auto next = s.Delta(Slice(200, 3));
    auto frames = Feed(a, next, T(20));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].Data, AnnexB({Slice(300, 1), Slice(300, 2)}));
    EXPECT_EQ(frames[1].Data, AnnexB({Slice(200, 3)}));
    EXPECT_EQ(a.Stats().Dropped, 0u);
  }
  // The marker packet itself is lost: the gap rule discards the unit after
  // GiveUp, and the following delta frame is not delivered.
  {
    Assembler a;
    Stream s;
    ASSERT_EQ(Feed(a, s.Keyframe(), T(0)).size(), 1u);
    auto d = s.Unit({Slice(300, 1), Slice(300, 2)});
    d.pop_back();
    EXPECT_TRUE(Feed(a, d, T(10)).empty());
    EXPECT_TRUE(Feed(a, s.Delta(Slice(200, 3)), T(20)).empty());
    EXPECT_TRUE(a.Tick(T(219)).empty());
    EXPECT_TRUE(a.Tick(T(220)).empty());
    EXPECT_EQ(a.Stats().Lost, 1u);
    EXPECT_TRUE(Feed(a, s.Delta(Slice(200, 4)), T(240)).empty());
    EXPECT_EQ(a.Stats().Frames, 1u);
    ASSERT_EQ(Feed(a, s.Keyframe(), T(250)).size(), 1u);
  }
}

TEST(Assembler, DuplicatesAndLatePackets) {
  Assembler a;
  Stream s;
  auto k = s.Keyframe();
  auto d = s.Delta();
  std::vector<Pkt> pkts = {k[0], k[1], k[1], k[2], k[0], k[3]};
  auto frames = Feed(a, pkts, T(0));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Data, kKeyAU);
  // Packets of the delivered unit come again: ignored.
  EXPECT_TRUE(Feed(a, {k[3], k[0], k[2]}, T(5)).empty());
  frames = Feed(a, {d[0], d[0], d[1], d[2], d[2]}, T(10));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Data, kDeltaAU);
  EXPECT_EQ(a.Stats().Packets, 14u);
  EXPECT_EQ(a.Stats().Frames, 2u);
  EXPECT_EQ(a.Stats().Dropped, 0u);
}

TEST(Assembler, GiveUpResumesAtKeyframeInRing) {
  // A keyframe that arrived behind the hole is delivered by the tick that
  // gives up on the hole.
  Assembler a;
  Stream s;
  ASSERT_EQ(Feed(a, s.Keyframe(), T(0)).size(), 1u);
  auto d = s.Delta();
  auto k = s.Keyframe(IDR(2000, 9));
  auto after = s.Delta(Slice(700, 4));
  EXPECT_TRUE(Feed(a, Concat({{d[0], d[2]}, k, after}), T(10)).empty());
  auto frames = a.Tick(T(210));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[0].Key);
  EXPECT_EQ(frames[0].Data, AnnexB({kSPS, kPPS, IDR(2000, 9)}));
  EXPECT_EQ(frames[0].Recv, T(210));
  EXPECT_EQ(frames[1].Data, AnnexB({Slice(700, 4)}));
  EXPECT_EQ(a.Stats().Lost, 1u);
  // The abandoned fragment is refused now.
  EXPECT_TRUE(Feed(a, {d[1]}, T(211)).empty());
}

TEST(Assembler, LatePacketsBeforeTheAbandonedUnitRefused) {
  // After a give-up, a late copy of the old keyframe's first packet (before
  // the abandoned unit) must not become a sync point: with it the
  // assembler would sync on a keyframe whose rest is long gone.
  Assembler a;
  Stream s;
  auto k = s.Keyframe();
  ASSERT_EQ(Feed(a, k, T(0)).size(), 1u);
  auto d = s.Delta();
  EXPECT_TRUE(Feed(a, {d[0], d[2]}, T(10)).empty());
  EXPECT_TRUE(a.Tick(T(210)).empty());
  ASSERT_EQ(a.Stats().Lost, 1u);
  EXPECT_TRUE(Feed(a, {k[0], k[1]}, T(220)).empty());
  EXPECT_TRUE(a.Tick(T(1000)).empty());
  EXPECT_EQ(a.Stats().Lost, 1u);
  auto frames = Feed(a, s.Keyframe(), T(1010));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].Key);
}

TEST(Assembler, HoleFilledInTime) {
  Assembler a;
  Stream s;
  ASSERT_EQ(Feed(a, s.Keyframe(), T(0)).size(), 1u);
  auto d = s.Delta();
  EXPECT_TRUE(Feed(a, {d[0], d[2]}, T(100)).empty());  // hole noticed at 100
  EXPECT_TRUE(a.Tick(T(299)).empty());
  auto frames = Feed(a, {d[1]}, T(299));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Data, kDeltaAU);
  EXPECT_EQ(frames[0].Recv, T(299));
  // The next hole is timed from its own notice.
  auto d2 = s.Delta();
  EXPECT_TRUE(Feed(a, {d2[0], d2[2]}, T(400)).empty());
  EXPECT_TRUE(a.Tick(T(599)).empty());
  EXPECT_EQ(Feed(a, {d2[1]}, T(599)).size(), 1u);
  EXPECT_EQ(a.Stats().Lost, 0u);
}

TEST(Assembler, HoleFilledButUnitStillIncomplete) {
  Assembler a;
  Stream s;
  ASSERT_EQ(Feed(a, s.Keyframe(), T(0)).size(), 1u);
  auto d = s.Unit(FuA(Slice(4000), 1000));  // 4 fragments
  EXPECT_TRUE(Feed(a, {d[0], d[2]}, T(100)).empty());   // hole at 100
  EXPECT_TRUE(Feed(a, {d[1]}, T(150)).empty());          // filled; the end is missing
  EXPECT_TRUE(a.Tick(T(299)).empty());
  EXPECT_TRUE(a.Tick(T(300)).empty());
  EXPECT_EQ(a.Stats().Lost, 1u);
  EXPECT_TRUE(Feed(a, {d[3]}, T(301)).empty());  // too late
  EXPECT_EQ(a.Stats().Frames, 1u);
  auto frames = Feed(a, s.Keyframe(), T(320));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].Key);
}

TEST(Assembler, GiveUpConfigurable) {
  Assembler a(AssemblerConfig{50ms, 100ms, 400ms});
  EXPECT_EQ(a.Config().GiveUp, 50ms);
  Stream s;
  EXPECT_TRUE(a.WantKeyframe(T(0)));
  EXPECT_FALSE(a.WantKeyframe(T(399)));
  EXPECT_TRUE(a.WantKeyframe(T(400)));
  ASSERT_EQ(Feed(a, s.Keyframe(), T(0)).size(), 1u);
  auto d = s.Delta();
  EXPECT_TRUE(Feed(a, {d[0], d[2]}, T(10)).empty());
  EXPECT_TRUE(a.Tick(T(59)).empty());
  EXPECT_TRUE(a.Tick(T(60)).empty());
  EXPECT_EQ(a.Stats().Lost, 1u);
  EXPECT_FALSE(a.WantKeyframe(T(499)));
  EXPECT_TRUE(a.WantKeyframe(T(500)));
}

TEST(Assembler, DefaultsForZeroOrNegative) {
  Assembler a(AssemblerConfig{0ms, -5ms, base::Duration::zero()});
  EXPECT_EQ(a.Config().GiveUp, 200ms);
  EXPECT_EQ(a.Config().MinPLI, 300ms);
  EXPECT_EQ(a.Config().RePLI, 1s);
}

TEST(Assembler, RequestKeyframeSpacing) {
  Assembler a;
  Stream s;
  EXPECT_TRUE(a.WantKeyframe(T(0)));
  ASSERT_EQ(Feed(a, s.Keyframe(), T(0)).size(), 1u);
  EXPECT_FALSE(a.WantKeyframe(T(100)));
  a.RequestKeyframe();
  EXPECT_FALSE(a.WantKeyframe(T(299)));
  EXPECT_TRUE(a.WantKeyframe(T(300)));
  EXPECT_FALSE(a.WantKeyframe(T(5000)));  // a keyframe came: no repeats
  a.RequestKeyframe();
  EXPECT_TRUE(a.WantKeyframe(T(5000)));
}

TEST(Assembler, TimestampExtension) {
  struct Case {
    const char* name;
    uint32_t first, second;
    int64_t pts;
  } cases[] = {
      {"wraps past 2^32", 4294967040u, 256u, 5688},
      {"steps back", 90000u, 87000u, -33333},
      {"largest step forward", 0u, 0x7FFFFFFFu, int64_t{0x7FFFFFFF} * 1000000 / 90000},
      {"largest step back", 0x80000000u, 0u, -int64_t{0x80000000} * 1000000 / 90000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Assembler a;
    Stream s;
    s.ts = c.first;
    ASSERT_EQ(Feed(a, s.Keyframe(), T(0)).size(), 1u);
    s.ts = c.second;
    auto frames = Feed(a, s.Delta(), T(1));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].TS, c.second);
    EXPECT_EQ(frames[0].PTS, c.pts);
  }
}

TEST(Assembler, TimestampExtensionNeverOverflows) {
  // A hostile sender steps the timestamp by +2^31-1 every unit; the
  // presentation time keeps growing and is held at the int64 range instead
  // of overflowing.
  Assembler a;
  Stream s;
  s.step = 0x7FFFFFFF;
  ASSERT_EQ(Feed(a, s.Keyframe(), T(0)).size(), 1u);
  int64_t last = 0;
  for (int i = 0; i < 300; ++i) {
    auto f = Feed(a, s.Delta(Slice(20)), T(1));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_GT(f[0].PTS, last);
    last = f[0].PTS;
  }
}

TEST(Assembler, SequenceJump) {
  // After a keyframe: a jump from 100 to 3000 empties the ring, makes a
  // keyframe due and 3000 starts a fresh ring.
  {
    Assembler a;
    Stream s;
    s.seq = 97;
    EXPECT_TRUE(a.WantKeyframe(T(0)));
    ASSERT_EQ(Feed(a, s.Keyframe(), T(0)).size(), 1u);  // 97..100
    auto open = s.Unit({Slice(100, 1), Slice(100, 2)});  // 101, 102 (marker)
    EXPECT_TRUE(Feed(a, {open[0]}, T(1)).empty());
    s.seq = 3000;
    auto k = s.Keyframe();
    EXPECT_TRUE(Feed(a, {k[0]}, T(2)).empty());
    // The old unit's end is now more than half a ring behind: another
    // restart, which drops 3000 too.
    EXPECT_TRUE(Feed(a, {open[1]}, T(3)).empty());
    EXPECT_FALSE(a.WantKeyframe(T(299)));
    EXPECT_TRUE(a.WantKeyframe(T(300)));
    s.seq = 3000;
    auto frames = Feed(a, s.Keyframe(), T(400));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].Key);
  }
  {
    Assembler a;
    Stream s;
    s.seq = 97;
    ASSERT_EQ(Feed(a, s.Keyframe(), T(0)).size(), 1u);  // 97..100
    s.seq = 3000;
    auto frames = Feed(a, s.Keyframe(), T(10));
    ASSERT_EQ(frames.size(), 1u);  // synced afresh at 3000
    EXPECT_EQ(frames[0].PTS, 33333);
    EXPECT_TRUE(a.WantKeyframe(T(10)));  // a keyframe was made due
  }
  // Before any keyframe: the request already went out, the jump does not
  // make another one due (the 1 s repeat still applies).
  {
    Assembler a;
    Stream s;
    EXPECT_TRUE(a.WantKeyframe(T(0)));
    s.seq = 100;
    EXPECT_TRUE(Feed(a, s.Delta(), T(1)).empty());
    s.seq = 3000;
    EXPECT_TRUE(Feed(a, s.Delta(), T(2)).empty());
    EXPECT_FALSE(a.WantKeyframe(T(500)));
    EXPECT_TRUE(a.WantKeyframe(T(1000)));
  }
  // A jump of exactly 2047 is still in range.
  {
    Assembler a;
    Stream s;
    ASSERT_EQ(Feed(a, s.Keyframe(), T(0)).size(), 1u);
    auto d = s.Delta(Slice(100));
    d[0].seq = static_cast<uint16_t>(d[0].seq - 1 + 2047);  // newest + 2047
    EXPECT_TRUE(Feed(a, d, T(1)).empty());  // a hole of 2046 packets
    EXPECT_TRUE(a.Tick(T(201)).empty());
    EXPECT_EQ(a.Stats().Lost, 1u);
  }
}

TEST(Assembler, SequenceWrap) {
  Assembler a;
  Stream s;
  s.seq = 65533;
  std::vector<Frame> frames;
  for (int i = 0; i < 3; ++i) {
    for (auto& f : Feed(a, i == 0 ? s.Keyframe() : s.Delta(), T(i))) frames.push_back(std::move(f));
  }
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].Data, kDeltaAU);
  // Reordered across the wrap.
  Assembler b;
  Stream s2;
  s2.seq = 65534;
  auto k = s2.Keyframe();  // 65534, 65535, 0, 1
  ASSERT_EQ(k[2].seq, 0);
  auto out = Feed(b, {k[3], k[2], k[0], k[1]}, T(0));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Data, kKeyAU);
}

TEST(Assembler, MalformedUnitsDropped) {
  struct Case {
    const char* name;
    std::vector<Octets> payloads;
  } cases[] = {
      {"FU-A start inside an unfinished FU-A",
       {Octets{0x7C, 0x85, 1, 2}, Octets{0x7C, 0x85, 3, 4}, Octets{0x7C, 0x45, 5}}},
      {"STAP-A with a zero size", {Octets{0x78, 0x00, 0x00, 0x65, 1}}},
      {"payload type 0", {Octets{0x00, 1, 2, 3}}},
      {"unfinished FU-A at the marker", {Octets{0x7C, 0x85, 1, 2}, Octets{0x7C, 0x05, 3}}},
      {"FU-A end without start", {Octets{0x7C, 0x45, 1, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Assembler a;
    Stream s;
    EXPECT_TRUE(a.WantKeyframe(T(0)));
    ASSERT_EQ(Feed(a, s.Keyframe(), T(0)).size(), 1u);
    EXPECT_FALSE(a.WantKeyframe(T(1)));
    EXPECT_TRUE(Feed(a, s.Unit(c.payloads), T(10)).empty());
    EXPECT_EQ(a.Stats().Dropped, 1u);
    EXPECT_TRUE(a.WantKeyframe(T(300)));  // asks for a keyframe
    // Still synced: the next delta frame is assembled but dropped while a
    // keyframe is awaited; the keyframe is delivered.
    EXPECT_TRUE(Feed(a, s.Delta(), T(20)).empty());
    EXPECT_EQ(a.Stats().Dropped, 2u);
    auto frames = Feed(a, Concat({s.Keyframe(), s.Delta()}), T(30));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0].Key);
    EXPECT_EQ(frames[1].Data, kDeltaAU);
  }
}

TEST(Assembler, OversizedUnitDropped) {
  // 4000 fragments of 2200 bytes (8.8 MB) exceed the 8 MiB unit limit but
  // fit in the ring.
  Assembler a;
  Stream s;
  ASSERT_EQ(Feed(a, s.Keyframe(), T(0)).size(), 1u);
  const size_t chunk = 2200, n = 4000;
  Octets slice(1 + chunk * n, 0xAB);
  slice[0] = 0x41;
  EXPECT_TRUE(Feed(a, s.Unit(FuA(slice, chunk)), T(10)).empty());
  EXPECT_EQ(a.Stats().Dropped, 1u);
  EXPECT_EQ(a.Stats().Frames, 1u);
  // Just under the limit is delivered (after the keyframe it now needs).
  ASSERT_EQ(Feed(a, s.Keyframe(), T(20)).size(), 1u);
  Octets big(kMaxAccessUnit - 4, 0xCD);
  big[0] = 0x41;
  auto frames = Feed(a, s.Unit(FuA(big, 4000)), T(30));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Data.size(), kMaxAccessUnit);
}

TEST(Assembler, HeldBytesBounded) {
  // A keyframe start whose unit never ends: once more than 16 MiB are held
  // the ring is emptied; the sender's next keyframe is assembled again.
  Assembler a;
  Stream s;
  EXPECT_TRUE(a.WantKeyframe(T(0)));
  ASSERT_EQ(Feed(a, s.Keyframe(), T(0)).size(), 1u);
  const uint32_t ts = s.ts;
  uint16_t seq = s.seq;
  Octets fu(1 << 20, 0x11);
  fu[0] = 0x7C;
  fu[1] = 0x85;  // start
  EXPECT_TRUE(a.Push(seq++, ts, false, fu, T(1)).empty());
  fu[1] = 0x05;  // middle
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(a.Push(seq++, ts, false, fu, T(1)).empty());
  EXPECT_FALSE(a.WantKeyframe(T(400)));  // 16 MiB held: still in bounds
  EXPECT_TRUE(a.Push(seq++, ts, false, fu, T(1)).empty());
  EXPECT_TRUE(a.WantKeyframe(T(400)));  // emptied: a keyframe is needed
  fu[1] = 0x45;                          // the end, after the restart
  EXPECT_TRUE(a.Push(seq++, ts, true, fu, T(2)).empty());
  s.seq = seq;
  auto frames = Feed(a, s.Keyframe(), T(3));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].Key);
  EXPECT_EQ(a.Stats().Lost, 0u);
}

TEST(Assembler, SyncTakesInEarlierNalUnits) {
  // SEI, then STAP-A(SPS, PPS), then the IDR: the unit starts at the SEI.
  Assembler a;
  Stream s;
  std::vector<Octets> p = {SEI(40), StapA({kSPS, kPPS})};
  for (auto& f : FuA(IDR(1500), 1000)) p.push_back(f);
  auto pkts = s.Unit(p);
  // The SEI arrives last: the assembler synced at the STAP-A and waits.
  auto frames = Feed(a, {pkts[1], pkts[2], pkts[3]}, T(0));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Data, AnnexB({kSPS, kPPS, IDR(1500)}));
  // In order the SEI is part of the unit.
  Assembler b;
  Stream s2;
  frames = Feed(b, s2.Unit(p), T(0));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Data, AnnexB({SEI(40), kSPS, kPPS, IDR(1500)}));
}

TEST(Assembler, IDRWithoutParameterSets) {
  // A lone IDR slice begins a unit only after a packet that ended one.
  {
    Assembler a;
    Stream s;
    EXPECT_TRUE(Feed(a, s.Unit({IDR(500)}), T(0)).empty());  // no predecessor
    auto frames = Feed(a, s.Unit({IDR(600, 2)}), T(1));        // predecessor with marker
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Data, AnnexB({IDR(600, 2)}));
    EXPECT_FALSE(frames[0].SPS.has_value());
  }
  {
    // The predecessor arrives after the IDR: the IDR is then a sync point.
    Assembler a;
    Stream s;
    auto d = s.Delta(Slice(300));
    auto k = s.Unit(FuA(IDR(2500), 1000));
    EXPECT_TRUE(Feed(a, k, T(0)).empty());
    auto frames = Feed(a, d, T(1));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Data, AnnexB({IDR(2500)}));
  }
  {
    // An IDR inside a unit (same timestamp, no marker before it) is not a
    // start: the unit is cut by its STAP-A instead.
    Assembler a;
    Stream s;
    auto pkts = s.Unit({Slice(100), IDR(200)});
    EXPECT_TRUE(Feed(a, pkts, T(0)).empty());
  }
}

TEST(Assembler, UnparsableSPSStillDelivered) {
  Assembler a;
  Stream s;
  const Octets badSPS = {0x67, 0x64, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::vector<Octets> p = {StapA({badSPS, kPPS})};
  for (auto& f : FuA(IDR(1500), 1000)) p.push_back(f);
  auto frames = Feed(a, s.Unit(p), T(0));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].Key);
  EXPECT_FALSE(frames[0].SPS.has_value());
}

TEST(Assembler, EmptyPayloadCountedOnly) {
  Assembler a;
  EXPECT_TRUE(a.Push(5, 0, true, {}, T(0)).empty());
  EXPECT_EQ(a.Stats().Packets, 1u);
  EXPECT_EQ(a.Stats().Bytes, 0u);
  Stream s;
  s.seq = 6;
  EXPECT_EQ(Feed(a, s.Keyframe(), T(1)).size(), 1u);
}

TEST(Assembler, GarbageNeverCrashes) {
  // Random payloads, sequence numbers near each other, timestamps and
  // markers, interleaved with real units: no crash, bounded behaviour, and
  // once the garbage stops a keyframe is delivered again.
  std::mt19937 rng(99);
  Assembler a(AssemblerConfig{20ms, 0ms, 0ms});
  Stream s;
  uint64_t packets = 0;
  int64_t now = 0;
  for (int round = 0; round < 200; ++round) {
    std::vector<Pkt> pkts;
    if (round % 3 == 0) pkts = s.Keyframe(IDR(500 + rng() % 3000));
    if (round % 3 == 1) pkts = s.Delta(Slice(10 + rng() % 3000));
    for (int i = 0; i < 20; ++i) {
      Octets p(rng() % 40);
      for (auto& b : p) b = static_cast<uint8_t>(rng());
      if (!p.empty() && rng() % 2) p[0] = static_cast<uint8_t>((p[0] & 0xE0) | (rng() % 2 ? 24 : 28));
      const uint16_t seq = static_cast<uint16_t>(s.seq + int(rng() % 64) - 32);
      pkts.push_back({seq, static_cast<uint32_t>(s.ts - rng() % 3 * 3000), rng() % 4 == 0, p});
    }
    std::shuffle(pkts.begin(), pkts.end(), rng);
    for (const auto& p : pkts) {
      now += int64_t(rng() % 5);
      ++packets;
      for (const auto& f : a.Push(p.seq, p.ts, p.marker, p.payload, T(now))) {
        EXPECT_LE(f.Data.size(), kMaxAccessUnit);
      }
      for (const auto& f : a.Tick(T(now))) EXPECT_LE(f.Data.size(), kMaxAccessUnit);
      a.WantKeyframe(T(now));
    }
    if (rng() % 10 == 0) s.seq = static_cast<uint16_t>(s.seq + 5000);  // sender restarts
  }
  EXPECT_EQ(a.Stats().Packets, packets);
  // Clean stream again.
  now += 1000;
  (void)a.Tick(T(now));
  s.seq = static_cast<uint16_t>(s.seq + 10000);
  auto frames = Feed(a, Concat({s.Keyframe(), s.Delta()}), T(now));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[0].Key);
}

// Depacketize alone: a table of well-formed and malformed unit payloads.
TEST(Depacketize, Table) {
  const Octets sps = kSPS, pps = kPPS;
  const Octets idr = IDR(2100);
  auto fu = FuA(idr, 1000);  // start, middle, end
  struct Case {
    const char* name;
    std::vector<Octets> payloads;
    bool ok;
    Octets want = {};
    bool key = false;
    bool sps = false;
  };
  std::vector<Case> cases = {
      {"single NAL unit", {Slice(50)}, true, AnnexB({Slice(50)})},
      {"single IDR", {IDR(50)}, true, AnnexB({IDR(50)}), true},
      {"STAP-A of three", {StapA({sps, pps, Nal(0x06, 9)})}, true, AnnexB({sps, pps, Nal(0x06, 9)}), false, true},
      {"FU-A start/middle/end", {fu[0], fu[1], fu[2]}, true, AnnexB({idr}), true},
      {"STAP-A then FU-A", {StapA({sps, pps}), fu[0], fu[1], fu[2]}, true, AnnexB({sps, pps, idr}), true, true},
      {"FU-A start and end in one", {Octets{0x7C, 0xC5, 9, 9}}, true, AnnexB({Octets{0x65, 9, 9}}), true},
      {"FU-A with empty fragments", {Octets{0x5C, 0x81}, Octets{0x5C, 0x01}, Octets{0x5C, 0x41}}, true,
       AnnexB({Octets{0x41}})},
      {"FU-A keeps NRI and F bits of the indicator", {Octets{0xFC, 0x87, 1}, Octets{0x1C, 0x47, 2}}, true,
       AnnexB({Octets{0xE7, 1, 2}}), false, true},
      {"SPS in FU-A fragments", {Octets{0x7C, 0x87, 0x64, 0x00}, Octets{0x7C, 0x47, 0x28, 0xAC}}, true,
       AnnexB({Octets{0x67, 0x64, 0x00, 0x28, 0xAC}}), false, true},
      {"empty payload", {Octets{}}, false},
      {"type 0", {Octets{0x00, 1}}, false},
      {"STAP-B", {Octets{0x19, 0, 0, 0, 1, 0x41}}, false},
      {"MTAP16", {Octets{0x1A, 0, 1}}, false},
      {"MTAP24", {Octets{0x1B, 0, 1}}, false},
      {"FU-B", {Octets{0x1D, 0x85, 0, 0, 1}}, false},
      {"type 30", {Octets{0x1E}}, false},
      {"type 31", {Octets{0x1F}}, false},
      {"STAP-A with a zero size", {Octets{0x78, 0, 0}}, false},
      {"STAP-A with one size byte", {Octets{0x78, 0, 1, 0x41, 0}}, false},
      {"STAP-A size beyond the payload", {Octets{0x78, 0, 5, 0x41, 1, 2, 3}}, false},
      {"STAP-A empty", {Octets{0x78}}, true, Octets{}},
      {"FU-A of one byte", {Octets{0x7C}}, false},
      {"FU-A middle without start", {fu[1]}, false},
      {"FU-A end without start", {fu[2]}, false},
      {"FU-A start twice", {fu[0], fu[0], fu[2]}, false},
      {"unfinished FU-A", {fu[0], fu[1]}, false},
      {"single NAL inside FU-A", {fu[0], Slice(5), fu[2]}, false},
      {"STAP-A inside FU-A", {fu[0], StapA({pps}), fu[2]}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::span<const uint8_t>> spans(c.payloads.begin(), c.payloads.end());
    auto r = Depacketize(spans);
    ASSERT_EQ(r.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error(), kErrMalformed);
      EXPECT_EQ(r.error().Message(), "video: malformed H.264 RTP payload");
      continue;
    }
    EXPECT_EQ(r->Data, c.want);
    EXPECT_EQ(r->Key, c.key);
    EXPECT_EQ(r->SPS.has_value(), c.sps);
  }
}

TEST(Depacketize, FirstSPSIsReturned) {
  const Octets sps2 = {0x67, 0x42, 0x00, 0x1F, 0xAA};
  const std::vector<Octets> payloads = {Slice(10), StapA({kSPS, kPPS}), sps2};
  std::vector<std::span<const uint8_t>> spans(payloads.begin(), payloads.end());
  auto r = Depacketize(spans);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->SPS.has_value());
  const auto [off, len] = *r->SPS;
  EXPECT_EQ(Octets(r->Data.begin() + off, r->Data.begin() + off + len), kSPS);
}

TEST(Depacketize, SizeLimit) {
  // Exactly kMaxAccessUnit bytes of output pass; one more is malformed.
  for (size_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    const size_t body = kMaxAccessUnit - 4 + extra;  // start code + NAL unit
    Octets nal(body, 0x22);
    nal[0] = 0x41;
    const auto fu = FuA(nal, 60000);
    std::vector<std::span<const uint8_t>> spans(fu.begin(), fu.end());
    auto r = Depacketize(spans);
    EXPECT_EQ(r.ok(), extra == 0);
    if (r.ok()) {
      EXPECT_EQ(r->Data.size(), kMaxAccessUnit);
    }
  }
  // A STAP-A that would cross the limit within one payload.
  Octets big(kMaxAccessUnit - 10, 0x33);
  big[0] = 0x41;
  Octets stap = {0x78};
  for (int i = 0; i < 3; ++i) stap.insert(stap.end(), {0x00, 0x03, 0x41, 0x01, 0x02});
  const std::vector<Octets> payloads = {big, stap};
  std::vector<std::span<const uint8_t>> spans(payloads.begin(), payloads.end());
  EXPECT_EQ(Depacketize(spans).error(), kErrMalformed);
}

}  // namespace
}  // namespace voxharbor::video

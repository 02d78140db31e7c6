/*
 * Checks the meter's packing from three sides: values after a round trip, the exact bits of the
 * word, and the atomic holder built on both. Round trips alone would miss two fields swapped in
 * the same way by packing and unpacking, which is why the bit layout has its own test.
 */
#include "client/audio/meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace voxharbor::audio {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Meter, RoundTrips) {
  struct Row {
    std::string name;
    Levels in;
    Levels want;
  };
  // Clamping comes before rounding, so 20.004 becomes 20 at the ceiling. The value 0.125 scales to
  // exactly 12.5 and must give 13, where rounding half to even would give 12. A probability of
  // 0.25 scales to 16383.75 and is stored as 16384.
  const std::vector<Row> rows = {
      {"half away from zero", {20.004f, -0.005f, 0, false, false}, {20.0f, -0.01f, 0, false, false}},
      {"input NaN", {kNaN, -3, 0.25f, false, false}, {-100.0f, -3.0f, 16384.0f / 65535.0f, false, false}},
      {"speech NaN", {-20, -20, kNaN, true, false}, {-20.0f, -20.0f, 0.0f, true, false}},
      {"above the ceiling", {35, 21, 1.5f, false, true}, {20.0f, 20.0f, 1.0f, false, true}},
      {"below the floor", {-140, -100.004f, -0.2f, true, true}, {-100.0f, -100.0f, 0.0f, true, true}},
      {"infinities", {kInf, -kInf, kInf, false, false}, {20.0f, -100.0f, 1.0f, false, false}},
      {"positive half", {0.125f, -0.125f, 0.5f, false, false}, {0.13f, -0.13f, 32768.0f / 65535.0f, false, false}},
      {"silence", {-100, -100, 0, false, false}, {-100.0f, -100.0f, 0.0f, false, false}},
      {"hundredths kept", {-42.42f, -6.02f, 1, false, false}, {-42.42f, -6.02f, 1.0f, false, false}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Levels got = UnpackLevels(PackLevels(r.in));
    // Exact equality works because the stored integer and 100 are both exact floats, so their
    // quotient is the float nearest the decimal, just like the literal.
    EXPECT_EQ(got.InputDb, r.want.InputDb);
    EXPECT_EQ(got.PeakDb, r.want.PeakDb);
    EXPECT_EQ(got.SpeechProb, r.want.SpeechProb);
    EXPECT_EQ(got.GateOpen, r.want.GateOpen);
    EXPECT_EQ(got.Transmitting, r.want.Transmitting);
  }
}

// -0.005 is just below -0.005 as a float; times 100 in float32 it rounds to
// exactly -0.5, which rounds away from zero. In double arithmetic it would
// stay above -0.5 and read back as 0: the packing must use float32.
TEST(Meter, Float32Arithmetic) {
  EXPECT_EQ(UnpackLevels(PackLevels({.InputDb = -0.005f})).InputDb, -0.01f);
  // The double product is about -0.49999999, which rounds to -0.0 and compares equal to 0.0.
  EXPECT_EQ(std::round(static_cast<double>(-0.005f) * 100.0), 0.0) << "double would differ";
}

TEST(Meter, BitLayout) {
  struct Row { Levels in; std::uint64_t want; };
  // The -0.01 row stores -1 as 0xffff and proves that the sign does not reach PeakDb's bits.
  const std::vector<Row> rows = {
      {{0, 0, 0, false, false}, 0},
      {{0, 0, 0, true, false}, 1ull << 48},
      {{0, 0, 0, false, true}, 1ull << 49},
      {{-0.01f, 0, 0, false, false}, 0xffffull},
      {{0, 20, 0, false, false}, 2000ull << 16},
      {{0, 0, 1, false, false}, 0xffffull << 32},
      {{-100, -100, 0, false, false}, static_cast<std::uint16_t>(-10000) | static_cast<std::uint64_t>(static_cast<std::uint16_t>(-10000)) << 16},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want);
    EXPECT_EQ(PackLevels(r.in), r.want);
  }
}

TEST(MeterWord, StartsSilentAndStoresOneFrame) {
  MeterWord m;
  // An all-zero word would read as 0 dB, so the initial word has to be packed from silent levels.
  EXPECT_EQ(m.Load(), (Levels{-100, -100, 0, false, false}));
  m.Store({-12.5f, -3.25f, 1, true, true});
  EXPECT_EQ(m.Load(), (Levels{-12.5f, -3.25f, 1, true, true}));
}

}  // namespace
}  // namespace voxharbor::audio

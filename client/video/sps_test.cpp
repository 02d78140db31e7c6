#include "client/video/sps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "client/video/h264_test_data.h"

namespace voxharbor::video {
namespace {

using testdata::FromHex;

// BitWriter builds RBSP bit strings the way an encoder writes them.
class BitWriter {
 public:
  void Bit(uint32_t b) {
    if (n_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (n_ % 8));
    ++n_;
  }
  void Bits(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
  }
  void UE(uint64_t v) {
    const uint64_t code = v + 1;
    int len = 0;
    while ((code >> len) > 1) ++len;
    Bits(0, len);
    Bits(code, len + 1);
  }
  void SE(int64_t v) { UE(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }
  size_t BitCount() const { return n_; }
  // Finish: the RBSP with its stop bit and alignment.
  std::vector<uint8_t> Finish() {
    Bit(1);
    while (n_ % 8) Bit(0);
    return bytes_;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t n_ = 0;
};

// Escape inserts emulation prevention bytes as an encoder does.
std::vector<uint8_t> Escape(const std::vector<uint8_t>& rbsp) {
  std::vector<uint8_t> out;
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// Fields of an SPS as the tests write them; the defaults are a 4:2:0 High
// profile 1920x1080 stream like a screen encoder's.
struct Fields {
  uint8_t profile = 100, constraints = 0, level = 40;
  uint64_t spsId = 0;
  uint64_t chroma = 1;
  uint32_t separatePlanes = 0;
  // Scaling lists: nullopt = not present; else the deltas to write.
  std::optional<std::vector<std::optional<std::vector<int64_t>>>> scaling;
  uint64_t pocType = 0;
  std::vector<int64_t> pocCycle;
  uint64_t pocCycleCount = 0;  // written count (may differ from pocCycle's size)
  uint64_t widthMinus1 = 119, heightMinus1 = 67;
  uint32_t frameMbsOnly = 1;
  bool crop = true;
  uint64_t cropL = 0, cropR = 0, cropT = 0, cropB = 4;
};

// Write: the NAL unit (header 0x67 + escaped RBSP). cropBit receives the
// bit position (in the RBSP) where the frame cropping flag stands.
std::vector<uint8_t> Write(const Fields& f, size_t* cropBit = nullptr) {
  BitWriter w;
  w.Bits(f.profile, 8);
  w.Bits(f.constraints, 8);
  w.Bits(f.level, 8);
  w.UE(f.spsId);
  if (f.profile == 100 || f.profile == 110 || f.profile == 122 || f.profile == 244) {
    w.UE(f.chroma);
    if (f.chroma == 3) w.Bit(f.separatePlanes);
    w.UE(0);
    w.UE(0);
    w.Bit(0);
    w.Bit(f.scaling.has_value());
    if (f.scaling) {
      for (const auto& list : *f.scaling) {
        w.Bit(list.has_value());
        if (list) {
          for (int64_t d : *list) w.SE(d);
        }
      }
    }
  }
  w.UE(0);  // log2_max_frame_num_minus4
  w.UE(f.pocType);
  if (f.pocType == 0) w.UE(2);
  if (f.pocType == 1) {
    w.Bit(0);
    w.SE(-1);
    w.SE(3);
    w.UE(f.pocCycleCount);
    for (int64_t v : f.pocCycle) w.SE(v);
  }
  w.UE(4);  // max_num_ref_frames
  w.Bit(0);
  w.UE(f.widthMinus1);
  w.UE(f.heightMinus1);
  w.Bit(f.frameMbsOnly);
  if (!f.frameMbsOnly) w.Bit(0);
  w.Bit(1);
  if (cropBit) *cropBit = w.BitCount();
  w.Bit(f.crop);
  if (f.crop) {
    w.UE(f.cropL);
    w.UE(f.cropR);
    w.UE(f.cropT);
    w.UE(f.cropB);
  }
  w.Bit(0);  // vui_parameters_present_flag
  std::vector<uint8_t> nal = {0x67};
  for (uint8_t b : Escape(w.Finish())) nal.push_back(b);
  return nal;
}

// Sequence parameter sets as real encoders wrote them (libx264 through
// libavcodec, medium preset); each decodes in libavcodec to the size given.
// The scaling-list one is the 1280x720 High one with lists 0 (explicit
// 4x4 intra), 1 (default, via a delta that reaches 0) and 6 (flat 8x8)
// inserted; libavcodec decodes the stream with it too.
TEST(ParseSPS, RealParameterSets) {
  struct Case {
    const char* name;
    const char* hex;
    int w, h;
    const char* codec;
  } cases[] = {
      {"1080p high, crop bottom 8", "67640028acd940780227e584000003000400000300f03c60c658", 1920, 1080,
       "avc1.640028"},
      {"720p high", "6764001facd9405005ba10000003001000000303c0f1831960", 1280, 720, "avc1.64001F"},
      {"480p high", "6764001eacd940a03da10000030001000003003c0f162d96", 640, 480, "avc1.64001E"},
      {"2160p high", "67640033acd9403c0043e840000003004000000f03c60c6580", 3840, 2160, "avc1.640033"},
      {"1366x768 crop right", "67640020acd94056061e6e10000003001000000303c0f1831960", 1366, 768,
       "avc1.640020"},
      {"1918x1078 crop right and bottom", "67640028acd940780227a9a10000030001000003003c0f183196", 1918,
       1078, "avc1.640028"},
      {"1080i interlaced", "67640028acd94078044fdc20000003002000000783e2c5b2c0", 1920, 1080,
       "avc1.640028"},
      {"576i interlaced", "6764001facd940b424d080000003008000001e0f8b16cb", 720, 576, "avc1.64001F"},
      {"720p 4:4:4 predictive", "67f4001f919b280a00b742000003000200000300781e30632c", 1280, 720,
       "avc1.F4001F"},
      {"720p 4:2:2", "677a001fbcd9405005ba10000003001000000303c0f1831960", 1280, 720, "avc1.7A001F"},
      {"720p constrained baseline", "6742c01fd9005005ba10000003001000000303c0f1832480", 1280, 720,
       "avc1.42C01F"},
      {"1080p constrained baseline", "6742c028d900780227e584000003000400000300f03c60c920", 1920, 1080,
       "avc1.42C028"},
      {"qcif baseline", "6742c00bd902c4e840000003004000000f03c50a92", 176, 144, "avc1.42C00B"},
      {"720p main", "674d401feca02802dd08000003000800000301e078c18cb0", 1280, 720, "avc1.4D401F"},
      {"720p high with scaling lists",
       "6764001fad94747610e231515088421fffffffffffffffdb280a00b742000003000200000300781e30632c", 1280,
       720, "avc1.64001F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto nal = FromHex(c.hex);
    auto info = ParseSPS(nal);
    ASSERT_TRUE(info.ok()) << info.error().Message();
    EXPECT_EQ(info->W, c.w);
    EXPECT_EQ(info->H, c.h);
    EXPECT_EQ(info->Codec(), c.codec);
    EXPECT_EQ(info->Profile, nal[1]);
    EXPECT_EQ(info->Constraints, nal[2]);
    EXPECT_EQ(info->Level, nal[3]);

    // Every prefix either still holds all fields up to the cropping (same
    // result) or is reported as truncated, never as anything else.
    for (size_t n = 0; n < nal.size(); ++n) {
      auto cut = ParseSPS(std::span(nal).first(n));
      if (n < 4) {
        EXPECT_EQ(cut.error(), kErrNotSPS) << n;
      } else if (cut.ok()) {
        EXPECT_EQ(*cut, *info) << n;
      } else {
        EXPECT_EQ(cut.error(), kErrSPSTruncated) << n;
      }
    }
  }
}

TEST(ParseSPS, WrittenFields) {
  using Lists = std::vector<std::optional<std::vector<int64_t>>>;
  const std::vector<int64_t> flat16(16, 0), flat64(64, 0);
  // A list whose first delta makes the next value 0 ends at once (the
  // default matrix is used) and has only that one code.
  const std::vector<int64_t> useDefault = {-8};
  struct Case {
    const char* name;
    Fields f;
    int w, h;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto edit, int w, int h) {
    Fields f;
    edit(f);
    cases.push_back({name, f, w, h});
  };
  add("1080p 4:2:0 crop bottom 4", [](Fields&) {}, 1920, 1080);
  add("no cropping", [](Fields& f) { f.crop = false; }, 1920, 1088);
  add("all four crop offsets", [](Fields& f) { f.cropL = 1, f.cropR = 2, f.cropT = 3, f.cropB = 4; },
      1920 - 6, 1088 - 14);
  add("monochrome: crop unit 1x1", [](Fields& f) { f.chroma = 0, f.cropR = 3, f.cropB = 8; },
      1917, 1080);
  add("4:2:2: crop unit 2x1", [](Fields& f) { f.profile = 122, f.chroma = 2, f.cropR = 3, f.cropB = 8; },
      1914, 1080);
  add("4:4:4: crop unit 1x1", [](Fields& f) { f.profile = 244, f.chroma = 3, f.cropR = 3, f.cropB = 8; },
      1917, 1080);
  add("separate colour planes", [](Fields& f) {
        f.profile = 244, f.chroma = 3, f.separatePlanes = 1, f.cropR = 5, f.cropB = 8;
      }, 1915, 1080);
  add("interlaced 4:2:0: crop unit 2x4", [](Fields& f) {
        f.frameMbsOnly = 0, f.heightMinus1 = 33, f.cropB = 2, f.cropR = 1;
      }, 1918, 1080);
  add("interlaced monochrome: crop unit 1x2", [](Fields& f) {
        f.chroma = 0, f.frameMbsOnly = 0, f.heightMinus1 = 33, f.cropB = 4;
      }, 1920, 1080);
  add("baseline skips chroma and scaling fields", [](Fields& f) { f.profile = 66, f.chroma = 9; },
      1920, 1080);
  add("scaling lists 4:2:0 (8 lists)", [&](Fields& f) {
        f.scaling = Lists{flat16, useDefault, std::nullopt, flat16, std::nullopt, std::nullopt, flat64,
                          useDefault};
      }, 1920, 1080);
  add("scaling lists 4:4:4 (12 lists)", [&](Fields& f) {
        f.profile = 244, f.chroma = 3;
        f.scaling = Lists{flat16, flat16, flat16, flat16, flat16, flat16,
                          flat64, flat64, flat64, flat64, flat64, useDefault};
      }, 1920, 1084);
  add("scaling list deltas wrap mod 256", [&](Fields& f) {
        std::vector<int64_t> l = {-100, 120, -128, 127, 300, -300};
        l.resize(16, 1);
        f.scaling = Lists{l, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt};
      }, 1920, 1080);
  add("POC type 1 with a 255-entry cycle", [](Fields& f) {
        f.pocType = 1, f.pocCycleCount = 255, f.pocCycle.assign(255, -7);
      }, 1920, 1080);
  add("POC type 2 reads nothing more", [](Fields& f) { f.pocType = 2; }, 1920, 1080);
  add("largest picture 1024x1024 MBs", [](Fields& f) {
        f.widthMinus1 = 1023, f.heightMinus1 = 1023, f.crop = false;
      }, 16384, 16384);
  add("largest crop offsets", [](Fields& f) {
        f.widthMinus1 = 1023, f.heightMinus1 = 1023, f.cropL = 8192, f.cropT = 4095, f.cropB = 0;
      }, 0, 16384 - 2 * 4095);
  add("one macroblock", [](Fields& f) { f.widthMinus1 = 0, f.heightMinus1 = 0, f.crop = false; },
      16, 16);
  add("sps id of the largest 32-bit code", [](Fields& f) { f.spsId = 0xFFFFFFFEu; }, 1920, 1080);
  // "largest crop offsets" leaves no width: fix it up to the real limit.
  cases[16].f.cropL = 8191;
  cases[16].w = 16384 - 2 * 8191;

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = ParseSPS(Write(c.f));
    ASSERT_TRUE(info.ok()) << info.error().Message();
    EXPECT_EQ(info->W, c.w);
    EXPECT_EQ(info->H, c.h);
    EXPECT_EQ(info->Profile, c.f.profile);
  }
}

TEST(ParseSPS, Refused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> nal;
    base::Error want;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto edit, base::Error want) {
    Fields f;
    edit(f);
    cases.push_back({name, Write(f), want});
  };
  cases.push_back({"PPS", {0x68, 0xEE, 0x3C, 0x80}, kErrNotSPS});
  cases.push_back({"3 bytes", {0x67, 0x64, 0x00}, kErrNotSPS});
  cases.push_back({"empty", {}, kErrNotSPS});
  cases.push_back({"4 bytes: RBSP of 3", {0x67, 0x64, 0x00, 0x28}, kErrSPSTruncated});
  cases.push_back({"escape leaves 3 RBSP bytes", {0x67, 0x00, 0x00, 0x03, 0x28}, kErrSPSTruncated});
  cases.push_back({"header only fields", {0x67, 0x64, 0x00, 0x28, 0x80}, kErrSPSTruncated});
  add("width 1025 MBs", [](Fields& f) { f.widthMinus1 = 1024; }, kErrSPSPictureSize);
  add("height 1025 map units", [](Fields& f) { f.heightMinus1 = 1024; }, kErrSPSPictureSize);
  add("width of the largest code", [](Fields& f) { f.widthMinus1 = 0xFFFFFFFEu; }, kErrSPSPictureSize);
  add("crop offset 8193", [](Fields& f) { f.cropT = 8193; }, kErrSPSPictureSize);
  add("crop offset of the largest code", [](Fields& f) { f.cropL = 0xFFFFFFFEu; }, kErrSPSPictureSize);
  add("crop x equals the width", [](Fields& f) { f.cropL = 480, f.cropR = 480; }, kErrSPSCropping);
  add("crop y equals the height", [](Fields& f) { f.cropT = 0, f.cropB = 544; }, kErrSPSCropping);
  add("crop y beyond the interlaced height", [](Fields& f) {
        f.frameMbsOnly = 0, f.heightMinus1 = 0, f.cropB = 8;
      }, kErrSPSCropping);
  add("chroma_format_idc 4", [](Fields& f) { f.chroma = 4; }, kErrSPSChromaFormat);
  add("chroma_format_idc huge", [](Fields& f) { f.chroma = 0xFFFFFFFEu; }, kErrSPSChromaFormat);
  add("POC cycle 256", [](Fields& f) { f.pocType = 1, f.pocCycleCount = 256; }, kErrSPSPOCCycle);
  add("POC cycle of the largest code", [](Fields& f) {
        f.pocType = 1, f.pocCycleCount = 0xFFFFFFFEu;
      }, kErrSPSPOCCycle);
  add("POC cycle shorter than its count", [](Fields& f) {
        f.pocType = 1, f.pocCycleCount = 200, f.pocCycle.assign(10, 1);
      }, kErrSPSTruncated);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = ParseSPS(c.nal);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), c.want) << info.error().Message();
  }
}

TEST(ParseSPS, ExpGolombTooLong) {
  // seq_parameter_set_id with 32 leading zeros, then a 1: no 32-bit value.
  BitWriter w;
  w.Bits(0x640028, 24);
  w.Bits(0, 32);
  w.Bit(1);
  w.Bits(0, 40);
  std::vector<uint8_t> nal = {0x67};
  for (uint8_t b : Escape(w.Finish())) nal.push_back(b);
  auto info = ParseSPS(nal);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), kErrSPSExpGolombTooLong);
  EXPECT_EQ(info.error().Message(), "video: SPS Exp-Golomb code too long");

  // Zeros that run off the end are first of all a truncation.
  const std::vector<uint8_t> zeros = {0x67, 0x64, 0x00, 0x28, 0x00, 0x00, 0x00};
  EXPECT_EQ(ParseSPS(zeros).error(), kErrSPSTruncated);
}

TEST(ParseSPS, ChromaFormatFailsAtOnce) {
  // Profile 100 with chroma_format_idc 4 and nothing after it: the chroma
  // error comes before the truncation that would follow.
  BitWriter w;
  w.Bits(0x640028, 24);
  w.UE(0);
  w.UE(4);
  std::vector<uint8_t> nal = {0x67};
  for (uint8_t b : Escape(w.Finish())) nal.push_back(b);
  EXPECT_EQ(ParseSPS(nal).error(), kErrSPSChromaFormat);
}

TEST(ParseSPS, TruncatedScalingListFailsAtOnce) {
  Fields f;
  f.scaling = std::vector<std::optional<std::vector<int64_t>>>{std::vector<int64_t>(16, 1)};
  auto nal = Write(f);
  // Cut inside the first list: the error is reported right after it.
  nal.resize(8);
  EXPECT_EQ(ParseSPS(nal).error(), kErrSPSTruncated);
}

TEST(ParseSPS, TruncatedInsideCropping) {
  Fields f;
  f.cropL = 100, f.cropR = 200, f.cropT = 100, f.cropB = 200;
  size_t cropBit = 0;
  const auto nal = Write(f, &cropBit);
  auto full = ParseSPS(nal);
  ASSERT_TRUE(full.ok()) << full.error().Message();
  EXPECT_EQ(full->W, 1920 - 600);
  EXPECT_EQ(full->H, 1088 - 600);
  for (size_t i = 2; i < nal.size(); ++i) ASSERT_FALSE(nal[i - 2] == 0 && nal[i - 1] == 0);
  // The flag, then ue(100), ue(200), ue(100), ue(200): 1 + 13 + 15 + 13 + 15 bits.
  const size_t flagEnd = cropBit + 1, fieldsEnd = flagEnd + 56;
  const size_t firstCut = (flagEnd + 7) / 8, lastCut = (fieldsEnd + 7) / 8 - 1;
  ASSERT_LT(firstCut, lastCut);
  for (size_t n = firstCut; n <= lastCut; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ParseSPS(std::span(nal).first(1 + n)).error(), kErrSPSTruncated);
  }
  EXPECT_TRUE(ParseSPS(std::span(nal).first(1 + lastCut + 1)).ok());
}

TEST(ParseSPS, EmulationPreventionBytes) {
  // Large codes write long runs of zero bits, so the escaped NAL unit holds
  // 00 00 03 inside the fields that are read.
  Fields f;
  f.spsId = 0;
  f.widthMinus1 = 1023;
  f.cropL = 1u << 12, f.cropR = 0, f.cropT = 0, f.cropB = 0;
  f.pocType = 1;
  f.pocCycleCount = 3;
  f.pocCycle = {1 << 20, -(1 << 20), 1 << 24};
  size_t cropBit = 0;
  const auto nal = Write(f, &cropBit);
  size_t escapes = 0, lastEscape = 0;
  for (size_t i = 2; i + 1 < nal.size(); ++i) {
    if (nal[i - 2] == 0 && nal[i - 1] == 0 && nal[i] == 3) ++escapes, lastEscape = i;
  }
  ASSERT_GE(escapes, 2u);
  ASSERT_LT(lastEscape - 1, 1 + cropBit / 8 + 4);  // an escape among the fields read
  auto info = ParseSPS(nal);
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->W, 16384 - 2 * 4096);
  EXPECT_EQ(info->H, 1088);

  // After an escape the zero count starts again: in 00 00 03 00 03 only the
  // first 03 is an escape (here profile, constraints and level are 0 and
  // seq_parameter_set_id 100 begins with the byte 03).
  Fields z;
  z.profile = 0, z.constraints = 0, z.level = 0, z.spsId = 100;
  const auto zn = Write(z);
  ASSERT_EQ(std::vector<uint8_t>(zn.begin(), zn.begin() + 6),
            (std::vector<uint8_t>{0x67, 0x00, 0x00, 0x03, 0x00, 0x03}));
  auto zi = ParseSPS(zn);
  ASSERT_TRUE(zi.ok()) << zi.error().Message();
  EXPECT_EQ(zi->W, 1920);
  EXPECT_EQ(zi->H, 1080);

  // A 03 that does not follow two zeros is data.
  const std::vector<uint8_t> plain = {0x67, 0x42, 0x03, 0x1F, 0xF4, 0x02, 0x80, 0x90};
  auto p = ParseSPS(plain);
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(p->Constraints, 0x03);
  EXPECT_EQ(p->W, 1280);
  EXPECT_EQ(p->H, 288);
}

TEST(ParseSPS, GarbageNeverCrashes) {
  std::mt19937 rng(12345);
  int ok = 0;
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> nal(4 + rng() % 60);
    for (auto& b : nal) b = static_cast<uint8_t>(rng());
    // Bias towards zero runs (long codes, escapes) in half of them.
    if (i % 2) {
      for (auto& b : nal) b &= static_cast<uint8_t>(rng() % 2 ? 0xFF : 0x03);
    }
    nal[0] = 0x67;
    auto info = ParseSPS(nal);
    if (info.ok()) {
      ++ok;
      EXPECT_GE(info->W, 1);
      EXPECT_LE(info->W, 16384);
      EXPECT_GE(info->H, 1);
      EXPECT_LE(info->H, 32768);  // field coding doubles the map units
    }
  }
  EXPECT_GT(ok, 0);
}

TEST(ParseSPS, OversizedUnitCostsLittle) {
  // A valid SPS followed by 4 MB of trailing bytes parses the same.
  auto nal = Write(Fields{});
  auto want = ParseSPS(nal);
  ASSERT_TRUE(want.ok());
  nal.resize(4 << 20, 0xAA);
  auto got = ParseSPS(nal);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, *want);
}

TEST(SPSInfo, Codec) {
  EXPECT_EQ((SPSInfo{100, 0, 40, 0, 0}).Codec(), "avc1.640028");
  EXPECT_EQ((SPSInfo{0x42, 0xE0, 0x0A, 0, 0}).Codec(), "avc1.42E00A");
  EXPECT_EQ((SPSInfo{0xFF, 0xFF, 0xFF, 0, 0}).Codec(), "avc1.FFFFFF");
  EXPECT_EQ((SPSInfo{0, 0, 0, 0, 0}).Codec(), "avc1.000000");
}

TEST(ParseSPS, ErrorTexts) {
  EXPECT_EQ(kErrNotSPS.Message(), "video: not an SPS");
  EXPECT_EQ(kErrSPSTruncated.Message(), "video: SPS truncated");
  EXPECT_EQ(kErrSPSExpGolombTooLong.Message(), "video: SPS Exp-Golomb code too long");
  EXPECT_EQ(kErrSPSChromaFormat.Message(), "video: SPS chroma_format_idc invalid");
  EXPECT_EQ(kErrSPSPOCCycle.Message(), "video: SPS POC cycle too long");
  EXPECT_EQ(kErrSPSPictureSize.Message(), "video: SPS picture size out of range");
  EXPECT_EQ(kErrSPSCropping.Message(), "video: SPS cropping out of range");
}

}  // namespace
}  // namespace voxharbor::video

/*
 * Checks the RTP and RTCP writers against fixed bytes and against their own parsers. Round-trip
 * tests build packet structs, marshal them, parse the bytes and compare the results, so a field
 * lost in either direction shows up. The malformed-input tables hold hand-written packets and
 * compare the exact error text, which makes the wording of those errors part of what is tested.
 * The remaining tests cover the header peeks, the cap on parsed RTCP entries and the NTP
 * conversion.
 */
#include "client/rtc/media/rtp.h"

#include <gtest/gtest.h>

#include "client/rtc/media/rtcp.h"

namespace voxharbor::rtc {
namespace {

// A packet with values at the edges: the highest sequence number, a timestamp just below the
// 32-bit wrap, and an SSRC whose four bytes all differ, so swapped bytes are noticed. The tests
// change copies of it and rely on it having no CSRCs, extensions or padding.
RtpPacket Sample() {
  RtpPacket p;
  p.marker = true;
  p.payloadType = 111;
  p.sequence = 65535;
  p.timestamp = 0xfffffff0;
  p.ssrc = 0xdeadbeef;
  p.payload = {1, 2, 3, 4, 5};
  return p;
}

TEST(RTP, OneByteExtensionGolden) {
  RtpPacket p = Sample();
  p.SetExtension(3, {0x02, 0x07});
  // 0x90 is version 2 with the extension bit, and 0xef is the marker with payload type 111. The
  // element takes 3 bytes (0x31, 0x02, 0x07), so one zero fills the word and the length is 1.
  std::vector<uint8_t> want = {0x90, 0xef, 0xff, 0xff, 0xff, 0xff, 0xff, 0xf0, 0xde, 0xad, 0xbe, 0xef,
                               0xbe, 0xde, 0x00, 0x01, 0x31, 0x02, 0x07, 0x00, 1,    2,    3,    4,    5};
  EXPECT_EQ(MarshalRTP(p), want);
  auto back = ParseRTP(want);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, p);
}

TEST(RTP, TwoByteExtensionWhenNeeded) {
  // The rows sit on both sides of each limit: id 14 with 16 bytes still fits the one-byte form,
  // while id 15, 17 bytes or empty data each force the other.
  struct Row {
    uint8_t id;
    size_t len;
    bool twoByte;
  } rows[] = {{1, 1, false}, {14, 16, false}, {15, 2, true}, {200, 11, true}, {5, 17, true}, {5, 0, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.id) + "/" + std::to_string(r.len));
    RtpPacket p = Sample();
    p.SetExtension(r.id, std::vector<uint8_t>(r.len, 0xab));
    auto bytes = MarshalRTP(p);
    // The profile word is at offset 12 only because the sample has no CSRCs.
    EXPECT_EQ(bytes[12] == 0x10 && bytes[13] == 0x00, r.twoByte);
    auto back = ParseRTP(bytes);
    ASSERT_TRUE(back.ok()) << back.error().Message();
    ASSERT_NE(back->Extension(r.id), nullptr);
    EXPECT_EQ(back->Extension(r.id)->data.size(), r.len);
    EXPECT_EQ(back->payload, p.payload);
  }
}

// With no payload the padding follows the extension directly, so the parser must end up with an
// empty payload range rather than a short-packet error.
TEST(RTP, CSRCAndPaddingAndEmptyPayload) {
  RtpPacket p = Sample();
  p.csrcs = {1, 2};
  p.padding = 4;
  p.payload.clear();
  p.SetExtension(1, {9});
  auto back = ParseRTP(MarshalRTP(p));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, p);
}

TEST(RTP, Malformed) {
  std::vector<uint8_t> good = MarshalRTP(Sample());
  // Each row breaks one thing. For example, 0x8f announces 15 CSRCs with 2 bytes left, 0x1f
  // announces a 16-byte element with 3 left, and 1501 bytes is one more than kMaxRTPPacket.
  struct Row {
    std::string name;
    std::vector<uint8_t> data;
    std::string err;
  } rows[] = {
      {"short", {0x80, 0x6f, 0, 1}, "rtc: rtp: packet too short"},
      {"version", {0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "rtc: rtp: not version 2"},
      {"csrc past end", {0x8f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}, "rtc: rtp: packet too short"},
      {"ext past end", {0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xbe, 0xde, 0, 9}, "rtc: rtp: packet too short"},
      {"element past end",
       {0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xbe, 0xde, 0, 1, 0x1f, 0, 0, 0},
       "rtc: rtp: bad header extension"},
      {"two-byte element past end",
       {0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0, 1, 0x01, 9, 0, 0},
       "rtc: rtp: bad header extension"},
      {"padding too big", {0xa0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 20}, "rtc: rtp: bad padding"},
      {"padding zero", {0xa0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, "rtc: rtp: bad padding"},
      {"too long", std::vector<uint8_t>(1501, 0x80), "rtc: rtp: packet too long"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto p = ParseRTP(r.data);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().Message(), r.err);
  }
  // Every prefix of a good packet fails cleanly or parses (no over-read).
  for (size_t n = 0; n < good.size(); ++n) IgnoreError(ParseRTP(std::span(good).first(n)).error());
}

TEST(RTP, Peeks) {
  auto bytes = MarshalRTP(Sample());
  EXPECT_EQ(PeekSequence(bytes), 65535);
  EXPECT_EQ(PeekSSRC(bytes), 0xdeadbeefu);
  EXPECT_EQ(PeekTimestamp(bytes), 0xfffffff0u);
  EXPECT_EQ(PeekPayloadType(bytes), 111);
  // The second byte is 0xef, or 239, above the RTCP range that ends at 223.
  EXPECT_FALSE(IsRTCP(bytes));
  // 0 - 65535 wraps to 1 in 16 bits, which is below 0x8000, so 0 counts as newer. The reverse
  // difference is 65535 and does not.
  EXPECT_TRUE(SeqNewer(0, 65535));
  EXPECT_FALSE(SeqNewer(65535, 0));
  EXPECT_FALSE(SeqNewer(5, 5));
}

TEST(RTCP, CompoundRoundTrip) {
  // The negative loss count exercises the sign of the 24-bit field. In the NACK, 116 is the last
  // number one entry starting at 100 can cover, so 117 has to start another.
  std::vector<RtcpPacket> pkts = {
      SenderReport{1, 0x0123456789abcdefull, 3000, 10, 1600,
                   {ReceptionReport{7, 25, -3, 70000, 12, 0x11223344, 0x10000}}},
      ReceiverReport{2, {ReceptionReport{8, 0, 100, 5, 0, 0, 0}}},
      Sdes{1, "voxharbor"},
      Nack{2, 9, {100, 101, 116, 117, 300}},
      Pli{2, 9},
      Fir{2, {FirEntry{9, 4}, FirEntry{10, 5}}},
  };
  auto bytes = MarshalRTCP(pkts);
  EXPECT_TRUE(IsRTCP(bytes));
  // RTCP lengths count 32-bit words, so the 9-character CNAME must be padded.
  EXPECT_EQ(bytes.size() % 4, 0u);
  auto back = ParseRTCP(bytes);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(*back, pkts);
}

TEST(RTCP, NackGolden) {
  // PID 100 with bits for 101 and 116; then PID 300.
  auto bytes = MarshalRTCP({Nack{2, 9, {100, 101, 116, 300}}});
  // The length 4 is the packet's five words minus one. In the mask 0x8001, bit 0 stands for 101
  // and bit 15 for 116; 300 is 0x012c with an empty mask.
  std::vector<uint8_t> want = {0x81, 205, 0, 4, 0, 0, 0, 2, 0, 0, 0, 9, 0, 100, 0x80, 0x01, 0x01, 0x2c, 0, 0};
  EXPECT_EQ(bytes, want);
}

TEST(RTCP, Malformed) {
  // The length row claims 24 bytes but has 8, the padding row claims 9 bytes of padding in an
  // 8-byte packet, and the PLI row lacks its second SSRC.
  struct Row {
    std::string name;
    std::vector<uint8_t> data;
    std::string err;
  } rows[] = {
      {"short", {0x80, 200}, "rtc: rtcp: packet too short"},
      {"length past end", {0x80, 201, 0, 5, 0, 0, 0, 1}, "rtc: rtcp: packet too short"},
      {"version", {0x40, 201, 0, 1, 0, 0, 0, 1}, "rtc: rtcp: malformed packet"},
      {"blocks past end", {0x81, 201, 0, 1, 0, 0, 0, 1}, "rtc: rtcp: packet too short"},
      {"bad padding", {0xa0, 201, 0, 1, 0, 0, 0, 9}, "rtc: rtcp: malformed packet"},
      {"short pli", {0x81, 206, 0, 1, 0, 0, 0, 1}, "rtc: rtcp: packet too short"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto p = ParseRTCP(r.data);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().Message(), r.err);
  }
  // Unknown types are reported, not refused.
  auto bye = ParseRTCP(std::vector<uint8_t>{0x81, 203, 0, 1, 0, 0, 0, 1});
  ASSERT_TRUE(bye.ok());
  EXPECT_EQ(std::get<OtherRTCP>((*bye)[0]).type, 203);
}

TEST(RTCP, EntryCapHoldsPerSdesChunk) {
  // Packets and chunks before the cap: it counts entries, not packets.
  struct Row {
    // All rows offer more than 32 entries: 31 + 62, 62 and 1 + 62. In the last, the first SDES
    // packet fills the cap exactly and the second must add nothing.
    std::string name;
    size_t receiverReports;
    size_t chunksPerSdes;
  } rows[] = {
      {"one sdes with 31 chunks past 31 reports", 31, 31},
      {"two sdes of 31 chunks", 0, 31},
      {"chunks reaching the cap exactly", 1, 31},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<RtcpPacket> pkts;
    for (size_t i = 0; i < r.receiverReports; ++i) pkts.push_back(ReceiverReport{static_cast<uint32_t>(i), {}});
    auto bytes = MarshalRTCP(pkts);
    // Two SDES packets, each with the given number of chunks (no items).
    for (int sdes = 0; sdes < 2; ++sdes) {
      // A chunk is 8 bytes, or two words, so the length is twice the chunk count; the header word
      // is the one the field leaves out. 31 is the most the 5-bit count can hold.
      bytes.insert(bytes.end(), {static_cast<uint8_t>(0x80 | r.chunksPerSdes), 202, 0,
                                 static_cast<uint8_t>(2 * r.chunksPerSdes)});
      for (size_t c = 0; c < r.chunksPerSdes; ++c) bytes.insert(bytes.end(), {0, 0, 0, static_cast<uint8_t>(c), 0, 0, 0, 0});
    }
    auto p = ParseRTCP(bytes);
    ASSERT_TRUE(p.ok()) << p.error().Message();
    EXPECT_EQ(p->size(), kMaxRTCPPackets);
    // A result exactly at the cap must survive another write and read without losing entries.
    auto again = ParseRTCP(MarshalRTCP(*p));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *p);
  }
}

TEST(RTCP, NTP) {
  // 2208988800 is the number of seconds from 1900 to 1970. The lower 32 bits are a binary
  // fraction, so half a second is 0x80000000.
  EXPECT_EQ(NTPFromUnixMicros(0), 2208988800ull << 32);
  EXPECT_EQ(NTPFromUnixMicros(1500000), (2208988801ull << 32) | 0x80000000ull);
  EXPECT_EQ(NTPMiddle(0x0001000200030004ull), 0x00020003u);
}

}  // namespace
}  // namespace voxharbor::rtc

/*
 * Tests the packetizer mainly by round trip: NAL units are joined into an Annex B stream,
 * packetized, parsed with ParseRTP and rebuilt by Depacketize, and the result must equal the
 * input. Packet counts and header bytes are checked as well, since a round trip alone would also
 * pass with needlessly many packets. The expected counts rest on a payload of 1188 bytes,
 * kMaxVideoPacket less the 12-byte RTP header.
 */
#include "client/rtc/h264_packetizer.h"

#include <gtest/gtest.h>

#include "client/rtc/media/rtp.h"

namespace voxharbor::rtc {
namespace {

// The size includes the header byte and must be at least 1. A zero fill would break the round
// trip, because SplitAnnexB cuts zeros that stand before a start code.
std::vector<uint8_t> NAL(uint8_t header, size_t size, uint8_t fill = 0x11) {
  std::vector<uint8_t> n(size, fill);
  n[0] = header;
  return n;
}

std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>>& nals, bool longCodes = true) {
  std::vector<uint8_t> out;
  for (const auto& n : nals) {
    if (longCodes) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// Depacketize: the NAL units carried by RFC 6184 packets, in order.
std::vector<std::vector<uint8_t>> Depacketize(const std::vector<std::vector<uint8_t>>& pkts) {
  std::vector<std::vector<uint8_t>> nals;
  std::vector<uint8_t> fu;
  for (const auto& raw : pkts) {
    auto p = ParseRTP(raw);
    EXPECT_TRUE(p.ok());
    const auto& pl = p->payload;
    uint8_t type = pl[0] & 0x1f;
    if (type == 24) {
      for (size_t i = 1; i + 2 <= pl.size();) {
        // Each unit follows its two-byte length. For units of 20 and 5 bytes, i goes from 1 to 23
        // to 30, which is the payload's end.
        size_t n = size_t{pl[i]} << 8 | pl[i + 1];
        nals.emplace_back(pl.begin() + i + 2, pl.begin() + i + 2 + n);
        i += 2 + n;
      }
    } else if (type == 28) {
      // The NAL header is rebuilt from two bytes: 0x7c gives the top bits 0x60 and 0x85 the type
      // 5, together 0x65. Fragments must come in order, as they are simply appended.
      if (pl[1] & 0x80) fu = {static_cast<uint8_t>((pl[0] & 0xe0) | (pl[1] & 0x1f))};
      fu.insert(fu.end(), pl.begin() + 2, pl.end());
      if (pl[1] & 0x40) nals.push_back(fu);
    } else {
      nals.push_back(pl);
    }
  }
  return nals;
}

TEST(SplitAnnexB, StartCodes) {
  // The zero after 3 belongs to the four-byte start code behind it and is cut. The zero after 4
  // stays, since no start code follows.
  std::vector<uint8_t> au = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 0};
  auto nals = SplitAnnexB(au);
  ASSERT_EQ(nals.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(nals[0].begin(), nals[0].end()), (std::vector<uint8_t>{0x67, 1, 2}));
  EXPECT_EQ(std::vector<uint8_t>(nals[1].begin(), nals[1].end()), (std::vector<uint8_t>{0x68, 3}));
  EXPECT_EQ(std::vector<uint8_t>(nals[2].begin(), nals[2].end()), (std::vector<uint8_t>{0x65, 4, 0}));
  EXPECT_TRUE(SplitAnnexB({}).empty());
  EXPECT_EQ(SplitAnnexB(std::vector<uint8_t>{0x65, 1}).size(), 1u);  // no start code
}

TEST(H264Packetizer, KeyframeAggregatesSmallAndFragmentsLarge) {
  auto sps = NAL(0x67, 20), pps = NAL(0x68, 5), idr = NAL(0x65, 5000, 0x22), aud = NAL(0x09, 2);
  // The first sequence number is close to the 16-bit limit, so the six packets are numbered 65534,
  // 65535, 0, 1, 2, 3.
  H264Packetizer pkz(102, 0, 65534, 1000);
  auto pkts = pkz.Packetize(AnnexB({aud, sps, pps, idr}), 3000);
  // STAP-A (SPS+PPS), then FU-A fragments of the IDR.
  ASSERT_EQ(pkts.size(), 1u + (5000 - 1 + 1185) / 1186);
  for (size_t i = 0; i < pkts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(pkts[i].size(), kMaxVideoPacket);
    auto p = ParseRTP(pkts[i]);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->payloadType, 102);
    EXPECT_EQ(p->timestamp, 1000u);
    EXPECT_EQ(p->sequence, static_cast<uint16_t>(65534 + i));
    EXPECT_EQ(p->marker, i + 1 == pkts.size());
  }
  auto first = ParseRTP(pkts[0]);
  EXPECT_EQ(first->payload[0], 0x78);  // STAP-A with NRI 3
  EXPECT_EQ(ParseRTP(pkts[1])->payload[0], 0x7c);  // FU-A indicator, NRI 3
  EXPECT_EQ(ParseRTP(pkts[1])->payload[1], 0x85);  // start, type 5
  EXPECT_EQ(ParseRTP(pkts.back())->payload[1], 0x45);  // end, type 5
  // A full fragment fills the limit: 12 header bytes, 2 FU bytes and 1186 of data.
  EXPECT_EQ(pkts[1].size(), kMaxVideoPacket);
  EXPECT_EQ(Depacketize(pkts), (std::vector<std::vector<uint8_t>>{sps, pps, idr}));
  EXPECT_EQ(pkz.NextTimestamp(), 4000u);
  EXPECT_EQ(pkz.NextSequence(), static_cast<uint16_t>(65534 + pkts.size()));
}

TEST(H264Packetizer, SingleNALAndBoundaries) {
  struct Row {
    std::vector<size_t> sizes;
    size_t packets;
  } rows[] = {
      {{1188}, 1},             // exactly one packet's payload: single NAL
      {{1189}, 2},             // one byte more: two FU-A fragments
      {{100}, 1},              // one small NAL alone: single NAL packet
      {{590, 593}, 1},         // 1 + 2+590 + 2+593 = 1188: one STAP-A
      {{590, 594}, 2},         // one byte over: two single NAL packets
      {{10, 10, 1188, 10}, 3}, // STAP-A, single, single
      {{2 * 1186 + 1}, 2},     // header byte + 2 full fragments
  };
  for (const auto& r : rows) {
    std::vector<std::vector<uint8_t>> nals;
    // The fill is the size's low byte, so units of different sizes in a row also differ in content
    // and a mix-up shows in the comparison.
    for (size_t s : r.sizes) nals.push_back(NAL(0x41, s, static_cast<uint8_t>(s)));
    H264Packetizer pkz(102, 0, 0, 0);
    auto pkts = pkz.Packetize(AnnexB(nals, false), 90);
    SCOPED_TRACE(r.sizes.size());
    EXPECT_EQ(pkts.size(), r.packets);
    for (const auto& p : pkts) EXPECT_LE(p.size(), kMaxVideoPacket);
    EXPECT_EQ(Depacketize(pkts), nals);
  }
}

TEST(H264Packetizer, EmptyAccessUnitAdvancesTime) {
  H264Packetizer pkz(102, 0, 7, 100);
  EXPECT_TRUE(pkz.Packetize({}, 90).empty());
  EXPECT_EQ(pkz.NextTimestamp(), 190u);
  EXPECT_EQ(pkz.NextSequence(), 7);
}

}  // namespace
}  // namespace voxharbor::rtc

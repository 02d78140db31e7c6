/*
 * Pins the exact bytes of the messages sent to the page, the leniency and limits of parsing the
 * page's requests, and the bounds checks of the RTP header parser. Expected values are written out
 * by hand rather than built with the code under test, so a change of layout, field order or number
 * format shows up here.
 */
#include "client/video/ipc_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/video/rtp_header.h"

namespace voxharbor::video {
namespace {

// Skips the kind byte, so b must hold at least one byte.
std::string Text(const Bytes& b) { return std::string(b->begin() + 1, b->end()); }

// The id has its top bit set and the first PTS needs more than 32 bits, with a different value in
// each low byte, so swapped, truncated or sign-extended fields would show.
TEST(IPCWire, FrameMessageLayout) {
  struct Case {
    const char* name;
    bool key;
    int64_t pts;
    std::vector<uint8_t> head;  // bytes 0..21
  } cases[] = {
      {"key",
       true,
       0x0102030405,
       {1, 1, 0x89, 0xAB, 0xCD, 0xEF, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0, 0x06, 0x29, 0x57,
        0xDC, 0x96, 0x60, 0x00}},
      {"negative pts sent as 0",
       false,
       -5,
       {1, 0, 0x89, 0xAB, 0xCD, 0xEF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x06, 0x29, 0x57, 0xDC, 0x96, 0x60,
        0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f;
    f.Key = c.key;
    f.PTS = c.pts;
    f.Data = {0, 0, 0, 1, 0x65, 0xAA};
    Bytes m = FrameMessage(0x89ABCDEF, f, 1734307200000000);  // 2024-12-16 µs
    ASSERT_EQ(m->size(), 22u + 6u);
    // The header ends at 1 + 1 + 4 + 8 + 8 = 22; the access unit follows unchanged, start code
    // included.
    EXPECT_EQ(std::vector<uint8_t>(m->begin(), m->begin() + 22), c.head);
    EXPECT_EQ(std::vector<uint8_t>(m->begin() + 22, m->end()), f.Data);
  }
}

// The codec text is the profile, constraint and level bytes in hex: 0x42, 0xC0, 0x28 give 42C028.
// The id is the largest uint32_t, which a signed conversion would print as -1.
TEST(IPCWire, ControlMessages) {
  SPSInfo sps{.Profile = 0x42, .Constraints = 0xC0, .Level = 0x28, .W = 1920, .H = 1080};
  ConfigMsg c = ConfigFor(4294967295u, sps);
  Bytes cfg = ConfigMessage(c);
  EXPECT_EQ(cfg->front(), 2);
  EXPECT_EQ(Text(cfg), R"({"type":"config","id":4294967295,"codec":"avc1.42C028","w":1920,"h":1080})");
  ConfigMsg same = c, other = c;
  other.w = 1280;
  EXPECT_TRUE(c == same);
  EXPECT_FALSE(c == other);
  Bytes end = EndMessage(9);
  EXPECT_EQ(end->front(), 3);
  EXPECT_EQ(Text(end), R"({"type":"end","id":9})");
}

// Zero and repeated ids survive parsing, and the unknown member "extra" is ignored. Among the
// refused ids, 4294967296 is one more than a uint32_t holds.
TEST(IPCWire, PageMessages) {
  auto sub = ParseClientMsg(R"({"type":"sub","ids":[0,5,5,7]})");
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ(sub->type, "sub");
  EXPECT_EQ(sub->ids, (std::vector<uint32_t>{0, 5, 5, 7}));
  auto key = ParseClientMsg(R"({"type":"keyreq","id":12,"extra":true})");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->type, "keyreq");
  EXPECT_EQ(key->id, 12u);
  for (const char* bad : {"", "not json", R"({"type":"sub","ids":[-1]})", R"({"type":"keyreq","id":4294967296})",
                          R"({"type":7})", "[]"}) {
    EXPECT_FALSE(ParseClientMsg(bad).ok()) << bad;
  }
}

// In the first packet 0xE6 is the marker bit 0x80 plus payload type 102.
TEST(RTPHeader, Fields) {
  // Version 2, marker, sequence 0x1234, timestamp 0x89ABCDEF, payload AA BB.
  std::vector<uint8_t> plain = {0x80, 0xE6, 0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 0, 0, 0, 1, 0xAA, 0xBB};
  auto h = ParseRTPHeader(plain);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->marker);
  EXPECT_EQ(h->sequence, 0x1234);
  EXPECT_EQ(h->timestamp, 0x89ABCDEFu);
  EXPECT_EQ(std::vector<uint8_t>(h->payload.begin(), h->payload.end()), (std::vector<uint8_t>{0xAA, 0xBB}));

  // One CSRC, a one-word extension and two bytes of padding around "CC".
  std::vector<uint8_t> full = {0xB1, 0x66, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 9, 9, 9, 9,
                               0xBE, 0xDE, 0, 1, 0x10, 0x55, 0, 0, 0xCC, 0, 2};
  // 0xB1 sets version 2, padding, extension and a CSRC count of 1. The payload starts at 12 + 4 +
  // 4 + 4 = 24 of 27 bytes; the final 2 counts itself as padding, which leaves one byte.
  h = ParseRTPHeader(full);
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->marker);
  EXPECT_EQ(std::vector<uint8_t>(h->payload.begin(), h->payload.end()), (std::vector<uint8_t>{0xCC}));

  // Each packet breaks one length or version rule. For instance, 0x82 announces two CSRCs, which
  // need 12 + 8 = 20 bytes where 16 are present, and a padding count of 3 exceeds the 2 bytes
  // after the header. A count of 0 is invalid because the count includes its own byte.
  struct Bad {
    const char* name;
    std::vector<uint8_t> pkt;
  } bad[] = {
      {"short", {0x80, 0x60, 0, 1}},
      {"version 1", {0x40, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0xAA}},
      {"CSRC beyond the end", {0x82, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 9, 9, 9, 9}},
      {"extension beyond the end", {0x90, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0xBE, 0xDE, 0, 2, 0, 0, 0, 0}},
      {"padding 0", {0xA0, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0xAA, 0}},
      {"padding longer than the payload", {0xA0, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0xAA, 3}},
  };
  for (const auto& b : bad) EXPECT_FALSE(ParseRTPHeader(b.pkt)) << b.name;
}

}  // namespace
}  // namespace voxharbor::video

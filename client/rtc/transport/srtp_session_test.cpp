/*
 * Sends packets between two SrtpSessions with mirrored keys and checks round trips, replay
 * handling, refusals by reason and the limits on creation. MakeKeys gives the key sets, Make turns
 * them into a tx and rx pair, and Rtp and Rtcp build the plain packets. Protecting and
 * unprotecting change the vector in place, so the tests copy a packet before the call whenever
 * they need it again.
 */
#include "client/rtc/transport/srtp_session.h"

#include <gtest/gtest.h>

#include <vector>

namespace voxharbor::rtc {
namespace {

// Keys: complementary key sets for a sender and a receiver.
struct KeyPair {
  // What is local in a is remote in b and the other way round.
  SrtpKeys a, b;
};
KeyPair MakeKeys(SrtpProfile profile) {
  size_t salt = profile == SrtpProfile::kAeadAes128Gcm ? 12 : 14;
  KeyPair k;
  k.a.profile = k.b.profile = profile;
  // Each direction has its own key and salt bytes, so a session that mixed up local and remote
  // would fail to authenticate.
  k.a.localKey = k.b.remoteKey = std::vector<uint8_t>(16, 0x11);
  k.a.localSalt = k.b.remoteSalt = std::vector<uint8_t>(salt, 0x22);
  k.a.remoteKey = k.b.localKey = std::vector<uint8_t>(16, 0x33);
  k.a.remoteSalt = k.b.localSalt = std::vector<uint8_t>(salt, 0x44);
  return k;
}

// Rtp: a plain RTP packet with a 160-byte payload (20 ms of Opus voice).
std::vector<uint8_t> Rtp(uint16_t seq, uint32_t ssrc = 0x01020304) {
  // A 12-byte header without extensions, with sequence number and SSRC in network byte order. The
  // whole packet is 172 bytes.
  std::vector<uint8_t> p = {0x80, 111, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                            0, 0, 0x03, 0xc0,
                            static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                            static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
  // The payload depends on seq, so packets with different numbers also differ in content, while
  // two calls with the same arguments give equal packets.
  for (int i = 0; i < 160; i++) p.push_back(static_cast<uint8_t>(seq + i));
  return p;
}

// Rtcp: a receiver report without report blocks.
std::vector<uint8_t> Rtcp() { return {0x80, 201, 0, 1, 0x0a, 0x0b, 0x0c, 0x0d}; }

struct Sessions {
  std::unique_ptr<SrtpSession> tx, rx;
};
// The receiver's options come first, as most tests vary only those. A side that could not be
// created is reported and returned as null.
Sessions Make(SrtpOptions rxOpt = {}, SrtpOptions txOpt = {},
              SrtpProfile profile = SrtpProfile::kAes128CmSha1_80) {
  auto k = MakeKeys(profile);
  auto tx = SrtpSession::Create(k.a, txOpt);
  auto rx = SrtpSession::Create(k.b, rxOpt);
  EXPECT_TRUE(tx.ok()) << tx.error().Message();
  EXPECT_TRUE(rx.ok()) << rx.error().Message();
  return {tx.ok() ? std::move(*tx) : nullptr, rx.ok() ? std::move(*rx) : nullptr};
}

TEST(SrtpSessionTest, RoundTripsRtpAndRtcpBothWays) {
  std::vector<SrtpProfile> profiles = {SrtpProfile::kAes128CmSha1_80};
  if (SrtpGcmSupported()) profiles.push_back(SrtpProfile::kAeadAes128Gcm);
  for (auto profile : profiles) {
    SCOPED_TRACE(std::string(SrtpProfileName(profile)));
    auto s = Make({}, {}, profile);
    ASSERT_TRUE(s.tx && s.rx);
    auto plain = Rtp(1);
    auto pkt = plain;
    ASSERT_FALSE(s.tx->ProtectRtp(pkt));
    EXPECT_GT(pkt.size(), plain.size());
    // Bytes 12 to 171 are the payload, which must no longer be readable. The header before it
    // stays in clear, and the tag follows after it.
    EXPECT_NE(std::vector<uint8_t>(pkt.begin() + 12, pkt.begin() + 172),
              std::vector<uint8_t>(plain.begin() + 12, plain.end()));
    ASSERT_FALSE(s.rx->UnprotectRtp(pkt));
    EXPECT_EQ(pkt, plain);

    // The other direction uses the other key pair.
    auto back = Rtp(7, 0x0a0b0c0d);
    auto pb = back;
    ASSERT_FALSE(s.rx->ProtectRtp(pb));
    ASSERT_FALSE(s.tx->UnprotectRtp(pb));
    EXPECT_EQ(pb, back);

    auto rtcp = Rtcp();
    auto pr = rtcp;
    ASSERT_FALSE(s.tx->ProtectRtcp(pr));
    ASSERT_FALSE(s.rx->UnprotectRtcp(pr));
    EXPECT_EQ(pr, rtcp);
    // One each, although two RTP packets were unprotected: the packet going back was counted by
    // tx.
    EXPECT_EQ(s.rx->Counters().rtpUnprotected, 1u);
    EXPECT_EQ(s.rx->Counters().rtcpUnprotected, 1u);
  }
}

TEST(SrtpSessionTest, ReplayedPacketIsRefusedButALostPacketsResendPasses) {
  auto s = Make();
  auto p1 = Rtp(100), p2 = Rtp(101), p3 = Rtp(102);
  ASSERT_FALSE(s.tx->ProtectRtp(p1));
  ASSERT_FALSE(s.tx->ProtectRtp(p2));
  // 102 is sent and lost; a NACK asks for it and the sender protects the
  // same sequence number again, which must not fail as a replay.
  auto lost = p3;
  ASSERT_FALSE(s.tx->ProtectRtp(lost));
  auto resend = Rtp(102);
  ASSERT_FALSE(s.tx->ProtectRtp(resend));

  // Unprotects a copy, so p1 stays in its protected form and can be delivered a second time.
  auto c1 = p1;
  ASSERT_FALSE(s.rx->UnprotectRtp(c1));
  auto again = p1;
  EXPECT_EQ(s.rx->UnprotectRtp(again), kErrSrtpReplay);
  EXPECT_EQ(again, p1) << "a refused packet stays as it was";
  ASSERT_FALSE(s.rx->UnprotectRtp(p2));
  EXPECT_FALSE(s.rx->UnprotectRtp(resend));
  EXPECT_EQ(resend, Rtp(102));
  // Once the resend came in, the original arriving late is the replay.
  EXPECT_EQ(s.rx->UnprotectRtp(lost), kErrSrtpReplay);
  // The second p1 and the late original of 102.
  EXPECT_EQ(s.rx->Counters().replayed, 2u);
}

TEST(SrtpSessionTest, RepeatedProtectIsRefusedWithoutAllowRepeat) {
  SrtpOptions strict;
  strict.allowRepeatTx = false;
  auto s = Make({}, strict);
  auto a = Rtp(5), b = Rtp(5);
  ASSERT_FALSE(s.tx->ProtectRtp(a));
  auto plainSize = b.size();
  // Repeating a number on the sending side gives the same error as a replay on the receiving side,
  // since Classify serves both directions.
  EXPECT_EQ(s.tx->ProtectRtp(b), kErrSrtpReplay);
  EXPECT_EQ(b.size(), plainSize);
}

TEST(SrtpSessionTest, ReplayWindowDecidesHowLateAPacketMayArrive) {
  // A window of 0 means the library's default of 128 packets, so 100 late passes and 1000 does
  // not. With 8192, a packet 8000 late is inside and one 8300 late is outside.
  struct Case {
    const char* name;
    uint32_t window;
    uint16_t late;  // how far behind the newest packet
    bool passes;
  };
  const Case cases[] = {
      {"default window, 100 late", 0, 100, true},
      {"default window, 1000 late", 0, 1000, false},
      {"video window, 1000 late", 8192, 1000, true},
      {"video window, 8000 late", 8192, 8000, true},
      {"video window, 8300 late", 8192, 8300, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SrtpOptions rx;
    rx.replayWindow = c.window;
    auto s = Make(rx);
    // Sent in order: the first, the late one and the newest; delivered
    // first, newest, then the late one.
    const uint16_t newest = 9000;
    // The late numbers run from 9000 - 8300 = 700 to 8900, so they lie between first and newest.
    // The jump from 1 to 9000 is under half of the 16-bit range, so it is not taken for a
    // wraparound.
    auto first = Rtp(1), late = Rtp(static_cast<uint16_t>(newest - c.late)), last = Rtp(newest);
    ASSERT_FALSE(s.tx->ProtectRtp(first));
    ASSERT_FALSE(s.tx->ProtectRtp(late));
    ASSERT_FALSE(s.tx->ProtectRtp(last));
    ASSERT_FALSE(s.rx->UnprotectRtp(first));
    ASSERT_FALSE(s.rx->UnprotectRtp(last));
    auto err = s.rx->UnprotectRtp(late);
    if (c.passes) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      // Too old for the window is reported as a replay even though this packet was never received.
      EXPECT_EQ(err, kErrSrtpReplay);
    }
  }
}

TEST(SrtpSessionTest, TamperedShortAndForeignPacketsAreRefusedByReason) {
  auto s = Make();
  auto p = Rtp(9);
  ASSERT_FALSE(s.tx->ProtectRtp(p));
  auto tampered = p;
  // Byte 20 lies in the encrypted payload, behind the 12-byte header; the next case damages the
  // tag itself.
  tampered[20] ^= 0x01;
  EXPECT_EQ(s.rx->UnprotectRtp(tampered), kErrSrtpAuth);
  auto badTag = p;
  badTag.back() ^= 0x80;
  EXPECT_EQ(s.rx->UnprotectRtp(badTag), kErrSrtpAuth);
  std::vector<uint8_t> tiny = {0x80, 111, 0, 1};
  EXPECT_EQ(s.rx->UnprotectRtp(tiny), kErrSrtpBadPacket);
  // This refusal is counted by tx, so it does not show in the rx counters below.
  EXPECT_EQ(s.tx->ProtectRtp(tiny), kErrSrtpBadPacket);
  std::vector<uint8_t> tinyRtcp = {0x80, 201, 0};
  EXPECT_EQ(s.rx->UnprotectRtcp(tinyRtcp), kErrSrtpBadPacket);

  // The genuine packet still passes after the refusals.
  EXPECT_FALSE(s.rx->UnprotectRtp(p));
  auto c = s.rx->Counters();
  EXPECT_EQ(c.authFailed, 2u);
  // The 4-byte RTP packet and the 3-byte RTCP packet.
  EXPECT_EQ(c.malformed, 2u);
  EXPECT_EQ(c.rtpUnprotected, 1u);
  EXPECT_EQ(s.rx->Counters().replayed, 0u);

  // Keys of another connection do not authenticate.
  auto other = MakeKeys(SrtpProfile::kAes128CmSha1_80);
  // Only the key differs; the salt still matches the sender's.
  other.b.remoteKey = std::vector<uint8_t>(16, 0x55);
  auto rx2 = SrtpSession::Create(other.b);
  ASSERT_TRUE(rx2.ok());
  auto q = Rtp(10);
  ASSERT_FALSE(s.tx->ProtectRtp(q));
  EXPECT_EQ((*rx2)->UnprotectRtp(q), kErrSrtpAuth);
}

TEST(SrtpSessionTest, CreateRefusesWrongKeySizesAndWindows) {
  auto good = MakeKeys(SrtpProfile::kAes128CmSha1_80).a;
  auto shortKey = good;
  shortKey.localKey.resize(15);
  EXPECT_FALSE(SrtpSession::Create(shortKey).ok());
  auto gcmSalt = good;
  gcmSalt.profile = SrtpProfile::kAeadAes128Gcm;  // wants 12-byte salts
  // Refused for its 14-byte salt before libsrtp is asked for GCM, so the result does not depend on
  // the library build.
  EXPECT_FALSE(SrtpSession::Create(gcmSalt).ok());
  SrtpOptions tooBig;
  // One above the largest window, 0x7fff; the 32 further down is below the smallest, 64.
  tooBig.replayWindow = 0x8000;
  auto r = SrtpSession::Create(good, tooBig);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("rtc: ", 0), 0u);
  SrtpOptions tooSmall;
  tooSmall.replayWindow = 32;
  EXPECT_FALSE(SrtpSession::Create(good, tooSmall).ok());
}

TEST(SrtpSessionTest, OptionsFollowTheConnectionSettings) {
  SettingEngine video;
  video.srtpReplayWindow = 8192;
  EXPECT_EQ(SrtpOptionsFrom(video).replayWindow, 8192u);
  EXPECT_TRUE(SrtpOptionsFrom(video).allowRepeatTx);
  // Settings that leave the window alone give 0, which keeps the library's default.
  EXPECT_EQ(SrtpOptionsFrom(SettingEngine{}).replayWindow, 0u);
}

}  // namespace
}  // namespace voxharbor::rtc

// Each handler alone, fed with built packets, with a recording `send`.
#include <gtest/gtest.h>

#include "client/rtc/media/keyframe_requests.h"
#include "client/rtc/media/nack_generator.h"
#include "client/rtc/media/nack_responder.h"
#include "client/rtc/media/receiver_reporter.h"
#include "client/rtc/media/rtcp.h"
#include "client/rtc/media/rtp.h"
#include "client/rtc/media/sender_reporter.h"
#include "client/rtc/media/stats.h"

namespace voxharbor::rtc {
namespace {

using namespace std::chrono_literals;

// Built with MarshalRTP so the handlers read real header bytes. The payload is a fixed fill, so
// the same arguments give the same bytes, which the resend test relies on when it compares whole
// packets.
Message RTP(uint32_t ssrc, uint16_t seq, uint32_t ts = 0, size_t payload = 160) {
  RtpPacket p;
  p.payloadType = 111;
  p.ssrc = ssrc;
  p.sequence = seq;
  p.timestamp = ts;
  p.payload.assign(payload, 0x55);
  return Message{PacketKind::kRTP, MarshalRTP(p)};
}

Message RTCP(std::vector<RtcpPacket> pkts) { return Message{PacketKind::kRTCP, MarshalRTCP(pkts)}; }

// Stands in for the transport: what a handler sends by itself lands in sent, apart from the
// messages passing through the chain. fn captures this, so the recorder must stay in place while
// the function is in use.
struct SendRecorder {
  std::vector<Message> sent;
  SendFn fn() {
    return [this](Message m) { sent.push_back(std::move(m)); };
  }
  std::vector<RtcpPacket> RTCPAt(size_t i) const {
    EXPECT_EQ(sent.at(i).kind, PacketKind::kRTCP);
    auto p = ParseRTCP(sent.at(i).data);
    EXPECT_TRUE(p.ok());
    return p.ok() ? *p : std::vector<RtcpPacket>{};
  }
};

// One rate for every payload type makes the arithmetic below simple: 20 ms are 960 timestamp
// units.
uint32_t Rate(uint8_t) { return 48000; }

TEST(NackResponder, ResendsStoredPackets) {
  NackResponder h(2048);
  SendRecorder rec;
  // 3000 packets into 2048 slots overwrite the first 952, so the resend limit is tested as well as
  // the resend itself.
  for (uint32_t i = 0; i < 3000; ++i) {
    Messages out{RTP(7, static_cast<uint16_t>(60000 + i))};
    h.Outgoing(out, rec.fn());
    ASSERT_EQ(out.size(), 1u);  // passed on unchanged
  }
  EXPECT_TRUE(rec.sent.empty());
  // 60000+2999 = 62999 is the newest; 62999-2047 = 60952 the oldest kept.
  Messages in{RTCP({Nack{1, 7, {62999, 60952, 60951, 100}}}), RTCP({Nack{1, 8, {62999}}})};
  // 60951 falls into the same slot as 62999, being exactly 2048 older, so the stored number no
  // longer matches and it is skipped. 100 was never sent, and source 8 has no store. That leaves
  // two resends.
  h.Incoming(in, rec.fn());
  ASSERT_EQ(rec.sent.size(), 2u);
  EXPECT_EQ(PeekSequence(rec.sent[0].data), 62999);
  EXPECT_EQ(PeekSequence(rec.sent[1].data), 60952);
  EXPECT_EQ(rec.sent[0].data, RTP(7, 62999).data);
  EXPECT_EQ(h.Resent(), 2u);
  // The NACKs stay in the list, so later handlers such as the statistics still see them.
  EXPECT_EQ(in.size(), 2u);
}

TEST(NackGenerator, AsksForGapsEveryIntervalAtMostFiveTimes) {
  NackGenerator h(99, 2048, 20ms, 5);
  SendRecorder rec;
  base::MonoTime t0{};
  Messages in;
  for (uint16_t s : {10, 11, 14, 15, 17}) in.push_back(RTP(5, s));
  h.Incoming(in, rec.fn());
  // 10 only sets the starting point. 14 opens the gap 12 and 13, and 17 opens the gap 16.
  EXPECT_EQ(h.Missing(5), (std::vector<uint16_t>{12, 13, 16}));
  // The first Tick sends at once because the next due time starts at the clock's zero. It then
  // moves to 1.02 s, which is why the tick at 1.01 s stays silent.
  h.Tick(t0 + 1s, rec.fn());
  ASSERT_EQ(rec.sent.size(), 1u);
  auto pkts = rec.RTCPAt(0);
  ASSERT_EQ(pkts.size(), 1u);
  EXPECT_EQ(std::get<Nack>(pkts[0]), (Nack{99, 5, {12, 13, 16}}));
  // Within the interval nothing more.
  h.Tick(t0 + 1s + 10ms, rec.fn());
  EXPECT_EQ(rec.sent.size(), 1u);
  // 13 arrives (a resend): no longer asked for.
  Messages late{RTP(5, 13)};
  h.Incoming(late, rec.fn());
  // Ticks run from 1.02 s to 1.14 s. The first four bring 12 and 16 to five requests each and drop
  // them. The last three find nothing missing and send nothing, so the total is 1 + 4 = 5.
  for (int i = 1; i < 8; ++i) h.Tick(t0 + 1s + i * 20ms, rec.fn());
  ASSERT_EQ(rec.sent.size(), 5u);  // 12 and 16 asked 5 times in all
  EXPECT_EQ(std::get<Nack>(rec.RTCPAt(4)[0]).lost, (std::vector<uint16_t>{12, 16}));
  EXPECT_TRUE(h.Missing(5).empty());
}

TEST(NackGenerator, WindowAndWrap) {
  NackGenerator h(99, 2048, 20ms, 5);
  SendRecorder rec;
  Messages in{RTP(5, 65534), RTP(5, 1)};  // 65535 and 0 missing across the wrap
  h.Incoming(in, rec.fn());
  // Missing lists in numeric order, so 0 comes before 65535. The NACK below goes by age and puts
  // 65535 first, two behind the newest packet 1, with 0 only one behind.
  EXPECT_EQ(h.Missing(5), (std::vector<uint16_t>{0, 65535}));
  h.Tick(base::MonoTime{} + 1s, rec.fn());
  EXPECT_EQ(std::get<Nack>(rec.RTCPAt(0)[0]).lost, (std::vector<uint16_t>{65535, 0}));
  // Moving 2048 ahead drops what fell out of the window.
  Messages on{RTP(5, 2048 + 1)};
  // The newest becomes 2049, with 2 to 2048 missing, which is 2047 numbers. 0 is now 2049 behind
  // and 65535 is 2050 behind, both outside the window of 2048.
  h.Incoming(on, rec.fn());
  auto missing = h.Missing(5);
  EXPECT_EQ(missing.size(), 2047u);
  EXPECT_EQ(std::count(missing.begin(), missing.end(), 65535), 0);
  // A jump past the whole window starts over.
  Messages jump{RTP(5, 30000)};
  // From 2049 to 30000 the gap is 27950, more than the window, so the list is cleared instead of
  // filled.
  h.Incoming(jump, rec.fn());
  EXPECT_TRUE(h.Missing(5).empty());
}

TEST(ReceiverReporter, LossJitterAndDLSR) {
  base::FakeClock clock;
  ReceiverReporter h(clock, 42, Rate, 1s);
  SendRecorder rec;
  // 10 packets sent 20 ms apart, 2 lost, arriving on time: jitter 0.
  for (uint16_t i = 0; i < 10; ++i) {
    // The clock also advances for the two skipped packets, so those after the gap still arrive
    // when their timestamps say and add no jitter.
    if (i != 3 && i != 4) {
      Messages in{RTP(7, static_cast<uint16_t>(100 + i), i * 960u)};
      h.Incoming(in, rec.fn());
    }
    clock.Advance(20ms);
  }
  // The middle 32 bits, 0x12345678, are what the report must echo as LSR.
  uint64_t srNTP = 0x0000123456780000ull;
  Messages sr{RTCP({SenderReport{7, srNTP, 0, 10, 1600, {}}})};
  h.Incoming(sr, rec.fn());
  clock.Advance(500ms);
  h.Tick(clock.Now(), rec.fn());
  ASSERT_EQ(rec.sent.size(), 1u);
  auto rr = std::get<ReceiverReport>(rec.RTCPAt(0)[0]);
  EXPECT_EQ(rr.ssrc, 42u);
  ASSERT_EQ(rr.reports.size(), 1u);
  const auto& b = rr.reports[0];
  EXPECT_EQ(b.ssrc, 7u);
  EXPECT_EQ(b.totalLost, 2);
  // 10 packets expected and 8 received: 2 * 256 / 10 = 51 in whole numbers, the fraction in 1/256.
  EXPECT_EQ(b.fractionLost, 2 * 256 / 10);
  EXPECT_EQ(b.highestSeq, 109u);
  EXPECT_LE(b.jitter, 1u);
  EXPECT_EQ(b.lsr, NTPMiddle(srNTP));
  EXPECT_EQ(b.dlsr, 32768u);  // 0.5 s in 1/65536 s
  // Not again before the interval; the next report's fraction is fresh.
  h.Tick(clock.Now() + 999ms, rec.fn());
  EXPECT_EQ(rec.sent.size(), 1u);
  // Exactly one interval later is due, since Tick turns back only while now is before the due
  // time. No packet arrived since the last report, so its fraction lost is 0 although the total is
  // still 2.
  h.Tick(clock.Now() + 1s, rec.fn());
  ASSERT_EQ(rec.sent.size(), 2u);
  EXPECT_EQ(std::get<ReceiverReport>(rec.RTCPAt(1)[0]).reports[0].fractionLost, 0);
}

TEST(ReceiveStream, JitterFromLateArrivals) {
  ReceiveStream s(48000);
  base::MonoTime t{};
  // Every other packet 10 ms late: |D| = 480 units each time.
  for (int i = 0; i < 200; ++i) {
    // Arrivals are spaced 30 ms and 10 ms in turn while timestamps advance by 20 ms, so the
    // difference is 10 ms either way. 200 packets give the running estimate time to settle near
    // 480 units, and 480 / 48000 is 0.010 s.
    auto arrival = t + i * 20ms + ((i % 2) ? 10ms : 0ms);
    s.OnPacket(static_cast<uint16_t>(i), static_cast<uint32_t>(i * 960), arrival, 100);
  }
  EXPECT_NEAR(s.JitterUnits(), 480, 2);
  EXPECT_NEAR(s.JitterSeconds(), 0.010, 0.0001);
  EXPECT_EQ(s.Lost(), 0);
}

TEST(ReceiveStream, SequenceWrapAndDuplicates) {
  ReceiveStream s(48000);
  base::MonoTime t{};
  // The numbers run from 65530 through 65535 and on to 13, so the extended number has to count one
  // wrap.
  for (uint32_t i = 0; i < 20; ++i) s.OnPacket(static_cast<uint16_t>(65530 + i), i * 960, t, 10);
  EXPECT_EQ(s.ExtendedHighest(), 65536u + 13);
  EXPECT_EQ(s.Lost(), 0);
  // 5 already arrived after the wrap. That makes 21 received against 20 expected, hence a loss of
  // -1.
  s.OnPacket(5, 0, t, 10);  // a duplicate counts as received (RFC 3550)
  EXPECT_EQ(s.Lost(), -1);
}

TEST(SenderReporter, ReportsCountsAndRTPTime) {
  base::FakeClock clock;
  SenderReporter h(clock, Rate, "me", 1s);
  SendRecorder rec;
  for (int i = 0; i < 5; ++i) {
    // Only payload bytes count as octets: 5 * 100 = 500, without the RTP headers.
    Messages out{RTP(9, static_cast<uint16_t>(i), 1000 + i * 960u, 100)};
    h.Outgoing(out, rec.fn());
  }
  clock.Advance(100ms);
  // All five packets left at the same clock time, and the last carries timestamp 4840. 100 ms
  // later the report must extrapolate to 4840 + 4800 = 9640, not repeat the last timestamp.
  h.Tick(clock.Now(), rec.fn());
  ASSERT_EQ(rec.sent.size(), 1u);
  auto pkts = rec.RTCPAt(0);
  ASSERT_EQ(pkts.size(), 2u);
  auto sr = std::get<SenderReport>(pkts[0]);
  EXPECT_EQ(sr.ssrc, 9u);
  EXPECT_EQ(sr.packetCount, 5u);
  EXPECT_EQ(sr.octetCount, 500u);
  EXPECT_EQ(sr.rtpTime, 1000 + 4 * 960u + 4800u);  // 100 ms at 48 kHz after the last
  EXPECT_EQ(sr.ntpTime, NTPNow(clock));
  EXPECT_EQ(std::get<Sdes>(pkts[1]).cname, "me");
}

// The round trip: our SR, the remote side's RR echoing it 30 ms later,
// arriving 80 ms after our SR: RTT = 50 ms.
TEST(StatsInterceptor, RTTFromReceiverReport) {
  base::FakeClock clock;
  StatsInterceptor stats(clock, Rate);
  SendRecorder rec;
  Messages out{RTP(9, 1), RTP(9, 2)};
  stats.Outgoing(out, rec.fn());
  uint64_t srNTP = NTPNow(clock);
  clock.Advance(80ms);
  // 1966 after rounding down, in units of 1/65536 s. This rounding is why the RTT is compared with
  // a tolerance.
  uint32_t dlsr = 30 * 65536 / 1000;
  Messages in{RTCP({ReceiverReport{77, {ReceptionReport{9, 64, 3, 2, 0, NTPMiddle(srNTP), dlsr}}}}),
              RTP(70, 5), RTP(70, 8)};
  stats.Incoming(in, rec.fn());
  auto o = stats.Outbound(9);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->packetsSent, 2u);
  EXPECT_TRUE(o->haveRemote);
  double rttMs = std::chrono::duration<double, std::milli>(o->rtt).count();
  EXPECT_NEAR(rttMs, 50.0, 0.1);
  // The report's loss byte is 64, and 64 / 256 = 0.25.
  EXPECT_DOUBLE_EQ(o->fractionLost, 0.25);
  auto i = stats.Inbound(70);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->packetsReceived, 2u);
  // From 5 to 8 four packets were expected and two came.
  EXPECT_EQ(i->packetsLost, 2);
  EXPECT_FALSE(stats.Inbound(71));
  // 70 was only received, so it has no outbound side.
  EXPECT_FALSE(stats.Outbound(70));
  EXPECT_TRUE(rec.sent.empty());
}

TEST(RTTFromReport, Table) {
  ReceptionReport b;
  // An LSR of 0 means the remote side has seen no sender report, so there is no round trip to
  // compute.
  EXPECT_FALSE(RTTFromReport(b, 0));
  // 0x10000 is one second in units of 1/65536 s. The arrival's middle bits are 0x20000, and 2 s -
  // 1 s - 0 = 1 s.
  b.lsr = 0x10000;
  b.dlsr = 0;
  // Arrival 1 s after the SR.
  EXPECT_EQ(*RTTFromReport(b, uint64_t{0x20000} << 16), 1s);
  // An arrival before LSR + DLSR (clock skew) gives 0, not a huge value.
  b.dlsr = 0x20000;
  // 2 s - 1 s - 2 s is negative and would wrap to a huge unsigned value.
  EXPECT_EQ(*RTTFromReport(b, uint64_t{0x20000} << 16), 0ns);
}

TEST(KeyframeRequestHandler, PLIAndFIR) {
  std::vector<uint32_t> asked;
  KeyframeRequestHandler h([&](uint32_t ssrc) { asked.push_back(ssrc); });
  SendRecorder rec;
  Messages in{RTCP({Pli{1, 9}, Pli{1, 9}}), RTCP({ReceiverReport{1, {}}}),
              RTCP({Fir{1, {FirEntry{10, 1}}}}), RTP(9, 1)};
  // The two PLIs for 9 share one RTCP packet and give one call. The receiver report and the RTP
  // packet give none.
  h.Incoming(in, rec.fn());
  EXPECT_EQ(asked, (std::vector<uint32_t>{9, 10}));
  auto pli = ParseRTCP(MakePLI(3, 4).data);
  ASSERT_TRUE(pli.ok());
  EXPECT_EQ(std::get<Pli>((*pli)[0]), (Pli{3, 4}));
}

TEST(HandlerChain, Order) {
  struct Tag : MediaHandler {
    std::string name;
    std::string* log;
    Tag(std::string n, std::string* l) : name(std::move(n)), log(l) {}
    void Outgoing(Messages&, const SendFn&) override { *log += "out:" + name + " "; }
    void Incoming(Messages&, const SendFn&) override { *log += "in:" + name + " "; }
  };
  // Tag keeps a plain pointer to log, so log is declared before the chain and outlives it.
  std::string log;
  HandlerChain chain;
  chain.Add(std::make_shared<Tag>("a", &log));
  chain.Add(std::make_shared<Tag>("b", &log));
  // One message is needed, since the chain stops before the first handler when the list is empty.
  Messages m{RTP(1, 1)};
  SendRecorder rec;
  chain.Outgoing(m, rec.fn());
  chain.Incoming(m, rec.fn());
  EXPECT_EQ(log, "out:a out:b in:b in:a ");
}

}  // namespace
}  // namespace voxharbor::rtc

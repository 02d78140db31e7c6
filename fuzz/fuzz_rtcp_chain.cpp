// The RTP/RTCP handler chain of a connection (receiver and sender reports,
// statistics, NACK responder and generator, keyframe requests) behind a
// recording send. The input is a script of steps, each a header byte and
// a 2-byte length, then that many bytes:
//   op 0: an incoming RTCP packet (what SRTP lets through: 8 bytes or more
//         with an RTCP packet type)
//   op 1: an incoming RTP packet (only one that parses, as SRTP checks the
//         header)
//   op 2: an outgoing RTP packet (one that parses)
//   op 3: an outgoing RTCP packet
//   op 4: time moves on by the step's first byte in milliseconds, then the
//         chain's timers run
// Every packet the chain sends of its own parses as what it claims to be.
#include <span>
#include <vector>

#include "base/clock.h"
#include "client/rtc/media/handler.h"
#include "client/rtc/media/keyframe_requests.h"
#include "client/rtc/media/nack_generator.h"
#include "client/rtc/media/nack_responder.h"
#include "client/rtc/media/receiver_reporter.h"
#include "client/rtc/media/rtcp.h"
#include "client/rtc/media/rtp.h"
#include "client/rtc/media/sender_reporter.h"
#include "client/rtc/media/stats.h"
#include "client/rtc/transport/dtls_transport.h"
#include "fuzz/fuzz_target.h"

namespace rtc = voxharbor::rtc;
namespace base = voxharbor::base;
using namespace std::chrono_literals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static base::FakeClock clock;  // shared: its timers are never used here
  rtc::ClockRateFn rates = [](std::uint8_t pt) -> std::uint32_t { return pt == 111 ? 48000 : 90000; };
  rtc::HandlerChain chain;
  chain.Add(std::make_shared<rtc::ReceiverReporter>(clock, 0x1234, rates));
  chain.Add(std::make_shared<rtc::SenderReporter>(clock, rates, "fuzz"));
  auto stats = std::make_shared<rtc::StatsInterceptor>(clock, rates);
  chain.Add(stats);
  chain.Add(std::make_shared<rtc::NackResponder>(512));
  chain.Add(std::make_shared<rtc::NackGenerator>(0x1234, 512, 20ms, 5));
  std::size_t keyframes = 0;
  chain.Add(std::make_shared<rtc::KeyframeRequestHandler>([&](std::uint32_t) { ++keyframes; }));

  std::size_t sent = 0;  // what the chain answered: a seed must get one
  rtc::SendFn send = [&](rtc::Message m) {
    ++sent;
    if (m.kind == rtc::PacketKind::kRTCP) {
      FUZZ_CHECK(rtc::ParseRTCP(m.data).ok());
    } else {
      FUZZ_CHECK(rtc::ParseRTP(m.data).ok());
    }
  };

  base::MonoTime now = clock.Now();
  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint8_t op = data[at] % 5;
    const std::size_t len = std::size_t(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    std::span<const std::uint8_t> body(data + at, std::min(len, size - at));
    at += body.size();
    rtc::Messages msgs;
    switch (op) {
      case 0:
        if (body.size() < 8 || !rtc::IsRtcp(body)) continue;
        msgs.push_back({rtc::PacketKind::kRTCP, {body.begin(), body.end()}});
        chain.Incoming(msgs, send);
        break;
      case 1:
        if (!rtc::ParseRTP(body).ok()) continue;
        msgs.push_back({rtc::PacketKind::kRTP, {body.begin(), body.end()}});
        chain.Incoming(msgs, send);
        break;
      case 2:
        if (!rtc::ParseRTP(body).ok()) continue;
        msgs.push_back({rtc::PacketKind::kRTP, {body.begin(), body.end()}});
        chain.Outgoing(msgs, send);
        break;
      case 3:
        if (body.size() < 8 || !rtc::IsRtcp(body)) continue;
        msgs.push_back({rtc::PacketKind::kRTCP, {body.begin(), body.end()}});
        chain.Outgoing(msgs, send);
        break;
      case 4:
        now += std::chrono::milliseconds(body.empty() ? 1 : body[0]);
        chain.Tick(now, send);
        break;
    }
  }
  (void)stats->Inbound(0);
  (void)stats->Outbound(0);
  if (sent > 0 || keyframes > 0) FUZZ_DECODED();
  return 0;
}

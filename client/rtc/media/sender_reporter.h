// SenderReporter: sends an RTCP sender report (with an SDES CNAME) for
// every source we send, at a fixed interval. The receiver echoes the
// report's NTP time as LSR, which gives us the round trip.
//
//   chain.Add(std::make_shared<SenderReporter>(clock, rates, "cname"));
#pragma once

#include <map>
#include <string>

#include "client/rtc/media/handler.h"
#include "client/rtc/media/receiver_reporter.h"
#include "client/rtc/media/stats.h"

namespace voxharbor::rtc {

class SenderReporter final : public MediaHandler {
 public:
  SenderReporter(const base::Clock& clock, ClockRateFn rates, std::string cname,
                 std::chrono::nanoseconds interval = kReportInterval)
      : clock_(clock), rates_(std::move(rates)), cname_(std::move(cname)), interval_(interval) {}

  void Outgoing(Messages& msgs, const SendFn& send) override;
  void Tick(base::MonoTime now, const SendFn& send) override;

 private:
  struct Source {
    uint32_t packets = 0, octets = 0;
    uint32_t lastRTP = 0;
    base::MonoTime lastSent{};
    uint32_t clockRate = 0;
  };
  const base::Clock& clock_;
  ClockRateFn rates_;
  std::string cname_;
  std::chrono::nanoseconds interval_;
  base::MonoTime next_{};
  std::map<uint32_t, Source> sources_;
};

// RTPHeaderLength: the header size of an RTP packet (with CSRCs and the
// extension), or 0 when the packet is too short for what it announces.
size_t RTPHeaderLength(std::span<const uint8_t> d);

}  // namespace voxharbor::rtc

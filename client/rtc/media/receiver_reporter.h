// ReceiverReporter: sends RTCP receiver reports for every received source
// at a fixed interval, with loss, jitter and LSR/DLSR so that the sender
// can measure the round trip.
//
//   chain.Add(std::make_shared<ReceiverReporter>(clock, localSSRC, rates));
#pragma once

#include <map>

#include "client/rtc/media/handler.h"
#include "client/rtc/media/stats.h"

namespace voxharbor::rtc {

// kReportInterval: how often reports go out. One second is what browsers
// use for audio and what the RTT shown to the user is refreshed by.
inline constexpr std::chrono::milliseconds kReportInterval{1000};

class ReceiverReporter final : public MediaHandler {
 public:
  ReceiverReporter(const base::Clock& clock, uint32_t localSSRC, ClockRateFn rates,
                   std::chrono::nanoseconds interval = kReportInterval)
      : clock_(clock), localSSRC_(localSSRC), rates_(std::move(rates)), interval_(interval) {}

  void Incoming(Messages& msgs, const SendFn& send) override;
  void Tick(base::MonoTime now, const SendFn& send) override;

 private:
  struct Source {
    ReceiveStream stream;
    uint32_t lsr = 0;
    base::MonoTime srArrival{};
  };
  const base::Clock& clock_;
  uint32_t localSSRC_;
  ClockRateFn rates_;
  std::chrono::nanoseconds interval_;
  base::MonoTime next_{};
  std::map<uint32_t, Source> sources_;
};

}  // namespace voxharbor::rtc

// NackGenerator: watches received sequence numbers and asks for the
// missing ones with generic NACKs.
//
//   chain.Add(std::make_shared<NackGenerator>(localSSRC, 2048, 20ms, 5));
#pragma once

#include <chrono>
#include <map>
#include <vector>

#include "client/rtc/media/handler.h"

namespace voxharbor::rtc {

class NackGenerator final : public MediaHandler {
 public:
  // size: the window of sequence numbers watched behind the newest one;
  // interval: how often NACKs go out (20 ms is a fraction of a video
  // frame, so a resend can still make the frame); maxPerPacket: how often
  // one packet is asked for before it is given up.
  NackGenerator(uint32_t localSSRC, uint16_t size, std::chrono::nanoseconds interval, int maxPerPacket)
      : localSSRC_(localSSRC), size_(size == 0 ? 1 : size), interval_(interval),
        maxPerPacket_(maxPerPacket) {}

  void Incoming(Messages& msgs, const SendFn& send) override;
  void Tick(base::MonoTime now, const SendFn& send) override;
  // Missing: the sequence numbers of a source still asked for.
  std::vector<uint16_t> Missing(uint32_t ssrc) const;

 private:
  struct Source {
    bool started = false;
    uint16_t newest = 0;
    std::map<uint16_t, int> missing;  // seq -> NACKs sent for it
  };
  void Forget(Source& s);
  uint32_t localSSRC_;
  uint16_t size_;
  std::chrono::nanoseconds interval_;
  int maxPerPacket_;
  base::MonoTime next_{};
  std::map<uint32_t, Source> sources_;
};

}  // namespace voxharbor::rtc

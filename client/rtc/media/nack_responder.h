// NackResponder: keeps the last sent RTP packets of every source and
// resends those a generic NACK asks for.
//
//   chain.Add(std::make_shared<NackResponder>(2048));
#pragma once

#include <map>

#include "client/rtc/media/handler.h"

namespace voxharbor::rtc {

class NackResponder final : public MediaHandler {
 public:
  // size: packets kept per source (2048 cover about two seconds of
  // screen video at 1000 packets per second).
  explicit NackResponder(uint16_t size) : size_(size == 0 ? 1 : size) {}

  void Outgoing(Messages& msgs, const SendFn& send) override;
  void Incoming(Messages& msgs, const SendFn& send) override;
  uint64_t Resent() const { return resent_; }

 private:
  struct Slot {
    bool used = false;
    uint16_t seq = 0;
    std::vector<uint8_t> data;
  };
  uint16_t size_;
  std::map<uint32_t, std::vector<Slot>> stores_;
  uint64_t resent_ = 0;
};

}  // namespace voxharbor::rtc

// KeyframeRequestHandler: calls back when the remote side asks for a
// keyframe (RTCP picture loss indication or full intra request); MakePLI
// builds the request we send for a received video source.
//
//   chain.Add(std::make_shared<KeyframeRequestHandler>([&](uint32_t ssrc) { ... }));
#pragma once

#include <functional>

#include "client/rtc/media/handler.h"

namespace voxharbor::rtc {

class KeyframeRequestHandler final : public MediaHandler {
 public:
  // onRequest: the SSRC of our source asked for, once per RTCP packet.
  // It runs inside the handler chain, under the connection's chain lock:
  // it must only hand the request on (set a flag, push to a queue), never
  // write to the connection itself, which would wait for that same lock.
  explicit KeyframeRequestHandler(std::function<void(uint32_t mediaSSRC)> onRequest)
      : onRequest_(std::move(onRequest)) {}
  void Incoming(Messages& msgs, const SendFn& send) override;

 private:
  std::function<void(uint32_t)> onRequest_;
};

// MakePLI: a picture loss indication for a received source.
Message MakePLI(uint32_t senderSSRC, uint32_t mediaSSRC);

}  // namespace voxharbor::rtc

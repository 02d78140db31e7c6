// The RTP/RTCP handler chain of one connection.
//
// Each handler does one job (reports, statistics, NACK responder or
// generator, keyframe requests). Outgoing packets pass the handlers first to
// last, incoming ones last to first; a handler gets a `send` function that
// puts a packet of its own (a report, a resend) straight onto the transport.
// Tick drives timers; the owner calls it every few milliseconds with the
// present time, so tests call it with the times they want.
//
//   HandlerChain chain;
//   chain.Add(std::make_shared<ReceiverReporter>(clock, ssrc));
//   chain.Outgoing(msgs, send);
//
// Handlers are called from one thread at a time (the connection's), but
// readers of their results (statistics) may call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/clock.h"

namespace voxharbor::rtc {

enum class PacketKind { kRTP, kRTCP };

// Message: one whole RTP or RTCP packet (plain, before SRTP).
struct Message {
  PacketKind kind = PacketKind::kRTP;
  std::vector<uint8_t> data{};
};
using Messages = std::vector<Message>;
using SendFn = std::function<void(Message)>;

// MediaHandler: the base of every handler; each hook does nothing by default.
class MediaHandler {
 public:
  virtual ~MediaHandler() = default;
  // Outgoing: packets on their way to the network; may change, drop or add.
  virtual void Outgoing(Messages& /*msgs*/, const SendFn& /*send*/) {}
  // Incoming: packets from the network (after SRTP), before the tracks.
  virtual void Incoming(Messages& /*msgs*/, const SendFn& /*send*/) {}
  // Tick: the handler's timers at the present time `now`.
  virtual void Tick(base::MonoTime /*now*/, const SendFn& /*send*/) {}
};

// HandlerChain: handlers in order.
class HandlerChain {
 public:
  void Add(std::shared_ptr<MediaHandler> h) { handlers_.push_back(std::move(h)); }
  void Outgoing(Messages& msgs, const SendFn& send) {
    for (auto& h : handlers_) {
      if (msgs.empty()) break;
      h->Outgoing(msgs, send);
    }
  }
  void Incoming(Messages& msgs, const SendFn& send) {
    for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it) {
      if (msgs.empty()) break;
      (*it)->Incoming(msgs, send);
    }
  }
  void Tick(base::MonoTime now, const SendFn& send) {
    for (auto& h : handlers_) h->Tick(now, send);
  }
  size_t Size() const { return handlers_.size(); }

 private:
  std::vector<std::shared_ptr<MediaHandler>> handlers_;
};

}  // namespace voxharbor::rtc

// Per-stream RTP statistics: what we receive (loss, jitter) and what we
// send (counts, the remote side's round-trip time and loss from its
// receiver reports).
//
//   auto stats = std::make_shared<StatsInterceptor>(clock, clockRates);
//   chain.Add(stats);
//   if (auto in = stats->Inbound(ssrc)) show(in->jitter);
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "client/rtc/media/handler.h"
#include "client/rtc/media/rtcp.h"

namespace voxharbor::rtc {

// ReceiveStream: the RFC 3550 bookkeeping of one received source
// (extended sequence numbers, expected and lost packets, interarrival
// jitter, fraction lost between reports).
class ReceiveStream {
 public:
  explicit ReceiveStream(uint32_t clockRate) : clockRate_(clockRate == 0 ? 90000 : clockRate) {}
  void OnPacket(uint16_t seq, uint32_t rtpTime, base::MonoTime arrival, size_t bytes);

  uint64_t Received() const { return received_; }
  uint64_t Bytes() const { return bytes_; }
  uint32_t ExtendedHighest() const { return cycles_ + maxSeq_; }
  int64_t Lost() const;
  // Jitter in RTP timestamp units and in seconds.
  uint32_t JitterUnits() const { return static_cast<uint32_t>(jitter_); }
  double JitterSeconds() const { return jitter_ / clockRate_; }
  // Block: a report block; the fraction lost covers the time since the
  // previous call.
  ReceptionReport Block(uint32_t ssrc, uint32_t lsr, uint32_t dlsr);

 private:
  double clockRate_;
  bool started_ = false;
  uint16_t baseSeq_ = 0, maxSeq_ = 0;
  uint32_t cycles_ = 0;
  uint64_t received_ = 0, bytes_ = 0;
  double jitter_ = 0;
  int64_t lastTransit_ = 0;
  bool haveTransit_ = false;
  uint64_t expectedPrior_ = 0, receivedPrior_ = 0;
};

// InboundStats: one received source.
struct InboundStats {
  uint32_t ssrc = 0;
  uint64_t packetsReceived = 0;
  int64_t packetsLost = 0;
  uint64_t bytesReceived = 0;
  double jitterSeconds = 0;
};

// OutboundStats: one sent source with what the remote side reports of it.
struct OutboundStats {
  uint32_t ssrc = 0;
  uint64_t packetsSent = 0;
  uint64_t bytesSent = 0;
  bool haveRemote = false;              // a report block has arrived
  std::chrono::nanoseconds rtt{0};      // from LSR/DLSR; 0 until known
  double fractionLost = 0;              // 0..1, as the remote reports
  int64_t remoteLost = 0;
};

// StatsReader: per-stream statistics of one connection; any thread.
class StatsReader {
 public:
  virtual ~StatsReader() = default;
  virtual std::optional<InboundStats> Inbound(uint32_t ssrc) const = 0;
  virtual std::optional<OutboundStats> Outbound(uint32_t ssrc) const = 0;
};

// RTTFromReport: the round-trip time of a report block that arrived at
// wall time `arrivalNTP` (64-bit NTP), or none without LSR.
std::optional<std::chrono::nanoseconds> RTTFromReport(const ReceptionReport& b, uint64_t arrivalNTP);

// ClockRateFn: the clock rate of a payload type (0 when unknown).
using ClockRateFn = std::function<uint32_t(uint8_t payloadType)>;

// StatsInterceptor: the statistics stage. It reads every packet both ways
// and answers StatsReader queries from any thread.
class StatsInterceptor final : public MediaHandler, public StatsReader {
 public:
  StatsInterceptor(const base::Clock& clock, ClockRateFn rates)
      : clock_(clock), rates_(std::move(rates)) {}
  void Outgoing(Messages& msgs, const SendFn& send) override;
  void Incoming(Messages& msgs, const SendFn& send) override;
  std::optional<InboundStats> Inbound(uint32_t ssrc) const override;
  std::optional<OutboundStats> Outbound(uint32_t ssrc) const override;

 private:
  const base::Clock& clock_;
  ClockRateFn rates_;
  mutable std::mutex mu_;
  std::map<uint32_t, ReceiveStream> in_;
  std::map<uint32_t, OutboundStats> out_;
};

// kMaxStreams: sources tracked per handler; packets of further sources
// are passed on without bookkeeping.
inline constexpr size_t kMaxStreams = 64;

// NTPNow: the 64-bit NTP time of a clock's wall time.
uint64_t NTPNow(const base::Clock& clock);

}  // namespace voxharbor::rtc

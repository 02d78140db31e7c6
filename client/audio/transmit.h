// The transmitter: the last stage of the capture worker. It turns the
// gate's open stretches into talk spurts (optional pre-roll frame, a 2.5 ms
// fade-in, a faded-out last frame, a new spurt whenever the route changes),
// groups frames into packets of FrameMs, encodes them with Opus and hands
// them to OnFrame, or in loopback to the engine's own receive side as
// speaker 0. It keeps the encoder in line with the configuration and the
// expected loss, lowers the complexity when encoding gets expensive,
// measures the bit rate and reports the own talking state.
//
//   transmitter tx(shared, [&](Packet p) { rx.pushInternal(std::move(p)); });
//   tx.applyEncoder(cfg);                         // at every frame
//   tx.transmit(cfg, txFrame{.open = gate, ..., .samples = proc});
//   tx.endSpurt(cfg, readPos);                    // end request, worker stop
//   tx.close();
//
// Runs only on the capture worker. Per packet it allocates the payload and
// nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "client/audio/opus/codec.h"
#include "client/audio/records.h"
#include "client/audio/shared.h"

namespace voxharbor::audio {

// txFrame: one processed 10 ms frame with the gate's verdict.
struct txFrame {
  bool open = false;
  bool whisper = false;
  std::uint8_t list = 0;  // whisper list, 0 when not whispering
  bool loop = false;
  bool music = false;
  int preRoll = 0;        // pre-roll frames to send before it when a spurt starts
  std::uint64_t pos = 0;  // ring position of the first sample
  std::span<const float> samples;  // 480
  std::int64_t captured = 0;       // ns since the engine epoch
};

class transmitter {
 public:
  static constexpr int kFrame = 480;
  static constexpr int kMaxPacket = 960;   // 20 ms, the larger FrameMs
  static constexpr int kEncBuf = 4000;     // an encoded packet never exceeds it
  static constexpr int kFadeIn = 120;      // 2.5 ms

  using loopSink = std::function<void(Packet)>;

  transmitter(engineShared& e, loopSink loop);
  transmitter(const transmitter&) = delete;
  transmitter& operator=(const transmitter&) = delete;

  // applyEncoder makes the encoder when there is none or Music changed, and
  // passes the bit rate and the expected loss on when they changed.
  void applyEncoder(const Config& cfg);
  // transmit takes one frame (see txFrame).
  void transmit(const Config& cfg, const txFrame& f);
  // endSpurt ends a spurt from outside with a silent last frame at the
  // given ring position, and republishes the meter with gate and
  // transmitting cleared.
  void endSpurt(const Config& cfg, std::uint64_t readPos);
  // close releases the encoder.
  void close();

  bool active() const { return active_; }
  int complexity() const { return complexity_; }
  bool hasEncoder() const { return enc_.has_value(); }
  double bitrate() const { return bitrate_; }
  int encLoss() const { return encLoss_; }
  int encBitrate() const { return encBitrate_; }
  bool encMusic() const { return encMusic_; }

  // costHook, when set, replaces the measured encoding time (seconds) of
  // every packet, so a test can make encoding look expensive or cheap.
  std::function<double(double measured)> costHook;

 private:
  struct route {
    bool whisper = false;
    std::uint8_t list = 0;
    bool loop = false;
    bool music = false;
    friend bool operator==(const route&, const route&) = default;
  };
  struct preFrame {
    std::array<float, kFrame> pcm{};
    std::int64_t captured = 0;
    std::uint64_t pos = 0;
  };

  void addFrame(const Config& cfg, std::span<const float> s, std::int64_t captured,
                std::uint64_t pos, bool start, bool end);
  void flush(bool end);
  void trackEncodeCost(double seconds, int n);
  void notifySelf();
  void logOnce(std::string_view msg, const base::Error& err);

  engineShared& e_;
  loopSink loop_;

  std::optional<opus::Encoder> enc_;
  bool encMusic_ = false;
  int encBitrate_ = 0;
  std::int32_t encLoss_ = -1;
  int complexity_ = 10;
  double encCost_ = 0;

  bool active_ = false;
  route rt_;
  std::array<preFrame, 2> pre_{};  // oldest first
  int preN_ = 0;
  std::array<float, kMaxPacket> pkt_{};
  int pktN_ = 0;
  bool pktStart_ = false;
  std::int64_t pktCaptured_ = 0;
  std::uint64_t pktPos_ = 0;
  std::array<std::uint8_t, kEncBuf> encBuf_{};
  std::uint16_t loopSeq_ = 0;
  bool notTx_ = false, notWhisper_ = false;
  double bitrate_ = 0;
  bool errLogged_ = false;
  std::array<float, kFrame> scratch_{};
};

}  // namespace voxharbor::audio

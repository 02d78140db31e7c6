// Speaker: the jitter buffer of one remote voice source (a server session
// id, or 0 for the engine's own loopback). It owns the Opus decoder, the
// stereo PCM buffer and the gain ramp, and holds the parts in jitter/ as
// plain members: packet ring, delay estimate, playout decision,
// concealment and talk spurt.
//
//   auto spk = newSpeaker(7, stats);          // at the first packet
//   callbackCtx ctx{.clock = c, .wall = w, .prevWall = pw, .mode = "auto", .events = &q};
//   (*spk)->insert(ctx, payload, arrival, ts, 960, seq, kPktTalkStart);
//   (*spk)->render(ctx, out, 480, gain);      // once per chunk
//
// insert and render run only on the playback path, one at a time; neither
// blocks, allocates, locks nor makes a system call. Every buffer is sized
// when the speaker is made.
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "base/error.h"
#include "client/audio/gain_ramp.h"
#include "client/audio/jitter/concealment.h"
#include "client/audio/jitter/debug_copy.h"
#include "client/audio/jitter/delay_estimate.h"
#include "client/audio/jitter/packet_ring.h"
#include "client/audio/jitter/playout_decision.h"
#include "client/audio/jitter/talk_spurt.h"

namespace voxharbor::audio {

class Speaker {
 public:
  static constexpr int kQueue = 64;       // packets queued for the playback path
  static constexpr int kPCM = 13440;      // floats: 6720 stereo frames, 140 ms
  static constexpr int kReserve = 5760;   // floats kept free after pw for one decode
  static constexpr int kMaxRender = 960;  // frames per render call

  Speaker(std::uint32_t id, EngineStats& st, opus::Decoder dec);
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  // insert stores one packet taken from the inbound queue, in queue order,
  // before the callback's first chunk is rendered.
  void insert(const jitter::callbackCtx& p, std::span<const std::uint8_t> payload, std::int64_t arrival,
              std::uint32_t ts, std::int32_t samples, std::uint16_t seq, std::uint8_t flags);
  // render adds up to n (≤ 960) frames times gain into the interleaved
  // stereo out (at least 2n floats).
  void render(const jitter::callbackCtx& p, std::span<float> out, int n, float gain);
  // cushion: the current safety margin in frames (expires the lossy flag).
  int cushion(const jitter::callbackCtx& p);
  // debug: an advisory snapshot for diagnostics, safe from any task while
  // playback runs (see DebugCopy); the lossy flag's expiry is not written.
  SpeakerDebug debug(std::int64_t clock, std::string_view mode) const;

  // Shared with other tasks (the receive registry's entry around the
  // speaker holds its inbound queue and its retirement state).
  std::uint32_t id() const { return id_; }
  void noteArrival(std::int64_t t) { lastArrival_.store(t, std::memory_order_relaxed); }
  std::int64_t lastArrival() const { return lastArrival_.load(std::memory_order_relaxed); }
  void setGain(float g) { gain_.store(g, std::memory_order_relaxed); }
  float gain() const { return gain_.load(std::memory_order_relaxed); }
  void setMuted(bool m) { muted_.store(m, std::memory_order_relaxed); }
  bool muted() const { return muted_.load(std::memory_order_relaxed); }
  // requestCut: the next render cuts the spurt short (see TalkSpurt::cut).
  void requestCut() { cutReq_.store(true, std::memory_order_release); }
  bool cutRequested() const { return cutReq_.load(std::memory_order_acquire); }
  // closeDecoder, once the speaker is retired.
  base::Error closeDecoder() { return dec_.Close(); }

  // The playback path's state, for the player and for tests.
  bool playing() const { return playing_; }
  bool played() const { return played_; }    // playout ran since the stream (re)started
  bool stalled() const { return stalled_; }  // ran dry: a stale burst is skipped
  int buffered() const { return ring_.count() * delay_.frame() + avail(); }
  int readPos() const { return pr_; }   // floats of the PCM buffer read,
  int writePos() const { return pw_; }  // and written
  const jitter::PacketRing& packets() const { return ring_; }
  jitter::DelayEstimate& delay() { return delay_; }
  const jitter::DelayEstimate& delay() const { return delay_; }
  const jitter::PlayoutDecision& decision() const { return decision_; }
  const jitter::Concealment& concealment() const { return conceal_; }
  const jitter::TalkSpurt& spurt() const { return spurt_; }

 private:
  void store(const jitter::callbackCtx& p, std::span<const std::uint8_t> payload, std::int64_t arrival,
             std::uint32_t ts, std::int32_t samples, std::uint16_t seq, std::uint8_t flags);
  int avail() const { return (pw_ - pr_) / 2; }
  void recordMargin(const jitter::callbackCtx& p, int k, std::int64_t arrival);
  jitter::bufferLevel level(const jitter::callbackCtx& p);
  void tryStart(const jitter::callbackCtx& p);
  bool produce(const jitter::callbackCtx& p);
  void payBackRun();
  void space();
  int conceal() { return conceal_.conceal(dec_, tail()); }
  std::span<float> tail() { return std::span<float>(pcm_).subspan(static_cast<std::size_t>(pw_)); }
  void commit(int n);
  void cut(const jitter::callbackCtx& p);

  const std::uint32_t id_;
  std::atomic<std::int64_t> lastArrival_{0};
  std::atomic<float> gain_{1.0f};
  std::atomic<bool> muted_{false}, cutReq_{false};
  EngineStats& st_;
  opus::Decoder dec_;
  jitter::PacketRing ring_;
  jitter::DelayEstimate delay_;
  jitter::PlayoutDecision decision_;
  jitter::Concealment conceal_;
  jitter::TalkSpurt spurt_;
  bool playing_ = false, played_ = false, stalled_ = false;
  // Sum of the worst case: at most 1920 floats (< 960 frames) are unread
  // when a decode starts, plus 5760 reserved for one 60 ms decode = 7680;
  // compaction happens when fewer than 5760 are free, so pw never passes
  // 7680 + 5760 = 13440 = kPCM.
  std::array<float, kPCM> pcm_{};
  int pr_ = 0, pw_ = 0;
  std::array<float, 240> xf_{};  // the start of a dropped frame, faded out of
  bool xfOn_ = false;
  gainRamp ramp_;
  bool rampInit_ = false;
  jitter::DebugCopy copy_;  // what debug reads
};

// newSpeaker makes a speaker with a 48 kHz stereo decoder; a decoder error
// is returned unchanged.
base::Result<std::unique_ptr<Speaker>> newSpeaker(std::uint32_t id, EngineStats& st);

}  // namespace voxharbor::audio

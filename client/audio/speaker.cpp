/*
 * Turns the packets of one voice source into stereo PCM added to the caller's mix. insert files
 * each packet by sequence number and records how early or late it came. render applies a pending
 * cut, starts playout once enough is queued, then calls produce until n frames are ready, the
 * spurt ends or nothing is left to play. The playback state has no locking, so insert and render
 * must not overlap; other tasks see only the atomics and the snapshot that both publish last.
 */
#include "client/audio/speaker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/audio/level.h"

namespace voxharbor::audio {

// The values other tasks read are single atomic words, never a lock.
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

// Events carry this pointer, so a speaker must keep its address; the deleted copy operations rule
// out moves as well.
Speaker::Speaker(std::uint32_t id, EngineStats& st, opus::Decoder dec)
    : id_(id), st_(st), dec_(std::move(dec)), conceal_(st), spurt_(this, id, st) {}

base::Result<std::unique_ptr<Speaker>> newSpeaker(std::uint32_t id, EngineStats& st) {
  auto dec = opus::NewDecoder(48000, 2);
  if (!dec.ok()) return dec.error();
  return std::make_unique<Speaker>(id, st, std::move(*dec));
}

int Speaker::cushion(const jitter::callbackCtx& p) {
  conceal_.expire(p.clock);
  return delay_.cushion(p.row(), conceal_.lossWithFEC(p.clock));
}

jitter::bufferLevel Speaker::level(const jitter::callbackCtx& p) {
  // The drift control's cushion: the jitter a spike bridged by
  // concealment raised is not kept once arrivals are regular again.
  conceal_.expire(p.clock);
  const int cu = jitter::DelayEstimate::cushionOf(p.row(), delay_.frame(), decision_.keptHold(delay_.jitterHold()),
                                                  conceal_.lossWithFEC(p.clock));
  return jitter::bufferLevel{.cushion = cu, .buffered = buffered(), .queued = ring_.count(), .ending = spurt_.ending()};
}

SpeakerDebug Speaker::debug(std::int64_t clock, std::string_view mode) const {
  return copy_.read(id_, clock, mode);
}

void Speaker::recordMargin(const jitter::callbackCtx& p, int k, std::int64_t arrival) {
  // Frames of the current concealment run are left out of the unread PCM, because payBackRun
  // shifts the margins by the whole run when it ends.
  delay_.recordMargin(p, k, avail() - conceal_.run(), arrival);
}

void Speaker::insert(const jitter::callbackCtx& p, std::span<const std::uint8_t> payload,
                     std::int64_t arrival, std::uint32_t ts, std::int32_t samples,
                     std::uint16_t seq, std::uint8_t flags) {
  // Keeping the early returns inside store means the snapshot below is published even for a packet
  // that was ignored, late or a duplicate.
  store(p, payload, arrival, ts, samples, seq, flags);
  copy_.publish(playing_, ring_, delay_, conceal_, spurt_, buffered());
}

void Speaker::store(const jitter::callbackCtx& p, std::span<const std::uint8_t> payload,
                    std::int64_t arrival, std::uint32_t ts, std::int32_t samples,
                    std::uint16_t seq, std::uint8_t flags) {
  const bool marker = flags & jitter::kPktEndMarker;
  if (spurt_.ignores(p.clock, flags)) return;
  if (marker && !playing_ && ring_.count() == 0) return;
  // Runs before admission, so late and duplicate packets count in the delay estimate too.
  delay_.observe(arrival, ts, seq, flags, playing_);

  switch (ring_.admit(seq, flags, playing_, played_)) {
    case jitter::PacketRing::Admit::kIgnore:
      return;
    case jitter::PacketRing::Admit::kLate:
      st_.late.fetch_add(1, std::memory_order_relaxed);
      if (playing_) recordMargin(p, ring_.offset(seq), arrival);
      return;
    // The decoder is reset only if it was playing, so that test must come before playing_ is
    // cleared. The packet itself is then stored as the first of the restarted stream.
    case jitter::PacketRing::Admit::kRestart:
      decision_.forgive();
      if (playing_) base::IgnoreError(dec_.ResetState());
      playing_ = played_ = stalled_ = false;
      spurt_.resume();
      break;
    case jitter::PacketRing::Admit::kStore:
      break;
  }
  if (!ring_.put(jitter::inPacket{payload, arrival, ts, samples, seq, flags})) {
    st_.duplicates.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (playing_ && !marker) recordMargin(p, ring_.offset(seq), arrival);
  spurt_.stored(p.clock);
  // Only the packet that ends an empty wait sets the waiting time and the target; later ones must
  // not push the start back.
  if (!playing_ && ring_.count() == 1) {
    decision_.waitFrom(p.clock, arrival);
    delay_.begin(p, samples);
  }
}

void Speaker::tryStart(const jitter::callbackCtx& p) {
  if (!ring_.dropMarkers()) return;
  std::uint16_t s0 = ring_.lowest();
  std::int64_t have = ring_.spanFrom(s0) * static_cast<std::int64_t>(delay_.frame());
  if (!decision_.mayStart(p, have, delay_.target(), ring_.ends())) return;
  // After a stall, old audio is skipped unless the spurt starts afresh. With packets 3 to 9 queued
  // and a target of two packets, 3 to 7 count as late and playout starts at 8.
  if (stalled_ && !(ring_.at(s0).pkt.flags & jitter::kPktTalkStart)) {
    if (int n = ring_.skipStale(s0, delay_.targetPackets())) st_.late.fetch_add(n, std::memory_order_relaxed);
    if (!ring_.dropMarkers()) {
      stalled_ = false;
      spurt_.stop(p);
      return;
    }
    s0 = ring_.lowest();
    have = ring_.spanFrom(s0) * static_cast<std::int64_t>(delay_.frame());
  }
  const jitter::inPacket& first = ring_.at(s0).pkt;
  ring_.moveTo(s0);
  playing_ = played_ = true;
  stalled_ = false;
  spurt_.resume();
  conceal_.start(first.samples);
  decision_.restart();
  xfOn_ = false;
  delay_.margins().reset(p.clock);
  delay_.seedDepth(static_cast<double>(have));
  if (first.flags & jitter::kPktTalkStart) base::IgnoreError(dec_.ResetState());
  spurt_.begin(p, first.flags & jitter::kPktWhisper);
}

void Speaker::space() {
  // Moves unread samples to the front when a full decode might not fit. With pr_ 8640 and pw_ 9600
  // only 3840 floats are free, so 960 are moved and pw_ becomes 960. The ranges can overlap, hence
  // memmove.
  if (kPCM - pw_ < kReserve) {
    int len = pw_ - pr_;
    std::memmove(pcm_.data(), pcm_.data() + pr_, static_cast<std::size_t>(len) * sizeof(float));
    pr_ = 0;
    pw_ = len;
  }
}

void Speaker::commit(int n) {
  // Blends from the dropped frame to the new one: the new audio weighs 1/121 at the first frame
  // and 120/121 at the last of 120.
  if (xfOn_) {
    xfOn_ = false;
    int m = std::min(n, 120);
    for (int i = 0; i < m; ++i) {
      float w = static_cast<float>(i + 1) / static_cast<float>(m + 1);
      for (int ch = 0; ch < 2; ++ch) {
        float& v = pcm_[static_cast<std::size_t>(pw_ + 2 * i + ch)];
        float x = xf_[static_cast<std::size_t>(2 * i + ch)];
        v = x + (v - x) * w;
      }
    }
  }
  // The samples already lie at pw_; moving it is what makes them part of the stream. A decoded
  // frame that is never committed is simply overwritten.
  pw_ += 2 * n;
}

// payBackRun ends a run of concealment that packets arrived behind: what
// it stretched the stream by is on top of their margins and owed.
void Speaker::payBackRun() {
  if (conceal_.run() > 0) {
    const int run = conceal_.endRun();
    delay_.margins().shift(run);
    decision_.owe(run);
  }
}

// Takes one step and returns false only when playout has run dry. True does not promise new
// samples: an end marker, an absorbed loss or a dropped frame adds none, so render checks avail()
// again.
bool Speaker::produce(const jitter::callbackCtx& p) {
  space();
  const std::uint16_t next = ring_.next();
  const bool have = ring_.holds(next);
  if (have && (ring_.at(next).pkt.flags & jitter::kPktEndMarker)) {
    ring_.remove(next);
    ring_.advance();
    conceal_.dropRun();
    spurt_.reachEnd();
    return true;
  }
  // Stretches the stream by one concealed stretch and leaves the packet in the ring for the next
  // call. Later packets then have d more frames to spare, hence the positive shift.
  if (have && conceal_.run() == 0 && decision_.shouldGrow(p, delay_, level(p))) {
    decision_.forgive();  // short of the cushion: nothing is owed any more
    int d = conceal();
    delay_.margins().shift(d);
    decision_.adjusted(p, +1);
    st_.driftInserts.fetch_add(1, std::memory_order_relaxed);
    commit(d);
    return true;
  }
  if (have) {
    jitter::inPacket pkt = ring_.at(next).pkt;
    ring_.remove(next);
    ring_.advance();
    conceal_.received();
    std::span<float> dst(pcm_.data() + pw_, kReserve);
    auto r = dec_.DecodeFloat(pkt.payload, dst, false);
    if (!r.ok() || *r <= 0) {
      st_.invalid.fetch_add(1, std::memory_order_relaxed);
      commit(conceal());
      return true;
    }
    int n = *r;
    conceal_.decoded(n);
    delay_.setFrame(n);
    if (opus::PacketHasFEC(pkt.payload)) conceal_.sawFEC(p.clock);
    payBackRun();
    spurt_.packet(p, pkt.flags);
    // RMS over both channels, noted before the drop decision so that it can take this frame's
    // loudness into account.
    double sum = 0;
    for (int i = 0; i < 2 * n; ++i) sum += static_cast<double>(dst[static_cast<std::size_t>(i)]) * dst[static_cast<std::size_t>(i)];
    decision_.noteLevel(toDb(static_cast<float>(std::sqrt(sum / (2.0 * n)))));
    if (decision_.shouldDrop(p, n, delay_, level(p))) {
      st_.driftDrops.fetch_add(1, std::memory_order_relaxed);
      decision_.dropped(n);
      delay_.margins().shift(-n);
      decision_.adjusted(p, -1);
      // With several drops in a row the first saved start is kept: if frames 5 and 6 go, 7 fades
      // in from the start of 5, which is what follows the last audio committed, frame 4.
      if (!xfOn_) {
        int m = std::min(2 * n, 240);
        std::copy_n(dst.begin(), m, xf_.begin());
        xfOn_ = 2 * n >= 240;
      }
    } else {
      commit(n);
    }
    return true;
  }
  if (ring_.count() > 0) {  // the packet at next is missing
    st_.lost.fetch_add(1, std::memory_order_relaxed);
    conceal_.lost(p.clock);
    // The concealment run already stands in for this packet, so its number is passed without
    // adding audio.
    if (conceal_.absorb(conceal_.duration())) {
      ring_.advance();
      return true;
    }
    payBackRun();
    auto after = static_cast<std::uint16_t>(next + 1);
    // Stays empty when the packet after the gap is absent too. A result of 0 from fromFEC means no
    // repair, and plain concealment fills the gap.
    std::span<const std::uint8_t> following;
    if (ring_.holds(after)) following = ring_.at(after).pkt.payload;
    int got = conceal_.fromFEC(dec_, following, tail());
    if (got == 0) got = conceal();
    ring_.advance();
    commit(got);
    return true;
  }
  if (spurt_.ending() || conceal_.exhausted()) return false;
  // Only the first step of a run counts as an underrun; 60 ms bridged in three steps is still one.
  if (conceal_.run() == 0) {
    st_.underruns.fetch_add(1, std::memory_order_relaxed);
    decision_.ranDry(delay_.jitterHold());
  }
  int d = conceal();
  conceal_.extendRun(d);
  commit(d);
  return true;
}

void Speaker::cut(const jitter::callbackCtx& p) {
  ring_.clear();
  decision_.forgive();
  // Keeps at most 240 unread frames, fading from 240/241 down to 1/241, and discards the rest.
  // playing_ stays set so that render can play the fade before finishing the spurt.
  int m = std::min(avail(), 240);
  for (int i = 0; i < m; ++i) {
    float w = static_cast<float>(m - i) / static_cast<float>(m + 1);
    pcm_[static_cast<std::size_t>(pr_ + 2 * i)] *= w;
    pcm_[static_cast<std::size_t>(pr_ + 2 * i + 1)] *= w;
  }
  pw_ = pr_ + 2 * m;
  xfOn_ = false;
  conceal_.dropRun();
  stalled_ = false;
  spurt_.cut(p, playing_);
}

void Speaker::render(const jitter::callbackCtx& p, std::span<float> out, int n, float g) {
  n = std::clamp(n, 0, std::min(kMaxRender, static_cast<int>(out.size() / 2)));
  // The exchange consumes the request, so one request cuts once, and one made during the cut waits
  // for the next render.
  if (cutReq_.exchange(false, std::memory_order_acq_rel)) cut(p);
  if (!playing_ && ring_.count() > 0) tryStart(p);
  if (playing_) {
    double have = avail() + (ring_.count() > 0 ? ring_.spanFrom(ring_.next()) * delay_.frame() : 0);
    delay_.followDepth(have, n);
  }
  while (playing_ && !spurt_.ending() && avail() < n) {
    if (!produce(p)) {
      playing_ = false;
      stalled_ = true;
    }
  }
  if (!rampInit_) {
    ramp_.cur = g;
    rampInit_ = true;
  }
  // May be less than n; the remaining frames of out are left as they were.
  int m = std::min(n, avail());
  if (m > 0) {
    std::span<float> src(pcm_.data() + pr_, static_cast<std::size_t>(2 * m));
    ramp_.applyStereo(src, g);
    for (int i = 0; i < 2 * m; ++i) out[static_cast<std::size_t>(i)] += src[static_cast<std::size_t>(i)];
    pr_ += 2 * m;
  }
  // The spurt finishes only once its last sample has been read, so talking-off never precedes the
  // sound.
  if (pr_ == pw_) {
    pr_ = pw_ = 0;
    if (spurt_.ending()) {
      playing_ = false;
      spurt_.finish(p);
    }
  }
  spurt_.idle(p, playing_);
  copy_.publish(playing_, ring_, delay_, conceal_, spurt_, buffered());
}

}  // namespace voxharbor::audio

#include "client/audio/speaker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/audio/level.h"

namespace voxharbor::audio {

// The values other tasks read are single atomic words, never a lock.
static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

namespace {

// The 48 kHz clock of every count here, and the times the loss state holds.
constexpr int kRate = 48000;
constexpr std::int64_t kLossyHold = 20 * kRate;  // the lossy flag expires after 20 s
constexpr std::int64_t kFecHold = kRate;         // FEC counts for 1 s after the last use
constexpr int kMinCushion = kRate / 1000;        // cushions under 1 ms count as none

std::int16_t diff16(std::uint16_t a, std::uint16_t b) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b));
}

constexpr std::int64_t kNsPerSec = 1'000'000'000;

}  // namespace

const jitterRow& jitterRowFor(std::string_view mode) {
  static constexpr jitterRow kLow{2880, 2.5, 0, 4}, kAuto{7200, 3.0, 0, 8}, kStable{12000, 4.0, 2880, 20};
  if (mode == "low") return kLow;
  if (mode == "stable") return kStable;
  return kAuto;
}

std::int64_t callbackCtx::waitedSince(std::int64_t t) const {
  return std::min(std::max<std::int64_t>(wall - t, 0), std::max<std::int64_t>(wall - prevWall, 0));
}

// ---- margin history ----

void marginHist::advance(std::int64_t now) {
  if (now - end >= 240000) {
    pos = 0;
    n = 1;
    end = now + kBucket;
    q[0] = c[0] = kEmpty;
    return;
  }
  while (end <= now) {
    pos = (pos + 1) % kBuckets;
    q[pos] = c[pos] = kEmpty;
    n = std::min(n + 1, kBuckets);
    end += kBucket;
  }
}

void marginHist::add(std::int64_t now, std::int64_t m, std::int64_t a) {
  advance(now);
  q[pos] = std::min(q[pos], m);
  c[pos] = std::min(c[pos], a);
}

marginHist::minima marginHist::min(std::int64_t now, int k) {
  advance(now);
  minima r;
  int cnt = std::min(n, k);
  for (int i = 0; i < cnt; ++i) {
    int b = (pos - i + kBuckets) % kBuckets;
    r.m1 = std::min(r.m1, q[b]);
    r.m2 = std::min(r.m2, c[b]);
  }
  r.valid = r.m1 != kEmpty;
  return r;
}

void marginHist::reset(std::int64_t now) {
  n = 1;
  pos = 0;
  start = now;
  end = now + kBucket;
  q[0] = c[0] = kEmpty;
}

void marginHist::shift(std::int64_t d) {
  for (int i = 0; i < n; ++i) {
    int b = (pos - i + kBuckets) % kBuckets;
    if (q[b] == kEmpty) continue;
    q[b] += d;
    if (c[b] != kEmpty) c[b] += d;
  }
}

// ---- speaker ----

speaker::speaker(std::uint32_t id_, EngineStats& st_, opus::Decoder dec_)
    : id(id_), dec(std::move(dec_)), st(st_) {}

base::Result<std::unique_ptr<speaker>> newSpeaker(std::uint32_t id, EngineStats& st) {
  auto dec = opus::NewDecoder(kRate, 2);
  if (!dec.ok()) return dec.error();
  return std::make_unique<speaker>(id, st, std::move(*dec));
}

int speaker::concealDur() const {
  if (lastDur >= 1 && lastDur <= 2880 && lastDur % 120 == 0) return lastDur;
  return 480;
}

int speaker::computeTarget(const callbackCtx& p, int f) const {
  const jitterRow& r = p.row();
  int minimum = std::max(f, r.minFloor);
  int t = f + static_cast<int>(r.factor * jitHold * kRate);
  t = std::max(t, minimum);
  return std::min(t, std::max(r.maxTarget, minimum));
}

int speaker::cushionOf(std::string_view mode, std::int64_t clock, int frame, double jitHold,
                       bool lossy, std::int64_t lossAt, bool haveFEC, std::int64_t fecAt) {
  return cushionOf(jitterRowFor(mode), clock, frame, jitHold, lossy, lossAt, haveFEC, fecAt);
}

int speaker::cushionOf(const jitterRow& r, std::int64_t clock, int frame, double jitHold,
                       bool lossy, std::int64_t lossAt, bool haveFEC, std::int64_t fecAt) {
  int minimum = std::max(frame, r.minFloor);
  int t = std::max(frame + static_cast<int>(r.factor * jitHold * kRate), minimum);
  int c = std::min(t, std::max(r.maxTarget, minimum)) - frame;
  if (c < kMinCushion) c = 0;
  if (lossy && clock - lossAt >= kLossyHold) lossy = false;
  if (lossy && haveFEC && clock - fecAt < kFecHold) c = std::max(c, frame);
  return c;
}

int speaker::cushion(const callbackCtx& p) {
  if (lossy && p.clock - lossAt >= kLossyHold) lossy = false;
  return cushionOf(p.row(), p.clock, frame, jitHold, lossy, lossAt, haveFEC, fecAt);
}

void speaker::publish() {
  constexpr auto kR = std::memory_order_relaxed;
  pub_.playing.store(playing, kR);
  pub_.talking.store(talking, kR);
  pub_.lossy.store(lossy, kR);
  pub_.haveFEC.store(haveFEC, kR);
  pub_.target.store(target, kR);
  pub_.frame.store(frame, kR);
  pub_.count.store(count, kR);
  pub_.buffered.store(buffered(), kR);
  pub_.depth.store(depth, kR);
  pub_.jit.store(jit, kR);
  pub_.jitHold.store(jitHold, kR);
  pub_.lossAvg.store(lossAvg, kR);
  pub_.lossAt.store(lossAt, kR);
  pub_.fecAt.store(fecAt, kR);
}

SpeakerDebug speaker::debug(std::int64_t clock, std::string_view mode) const {
  constexpr auto kR = std::memory_order_relaxed;
  SpeakerDebug d;
  d.ID = id;
  d.Playing = pub_.playing.load(kR);
  d.Talking = pub_.talking.load(kR);
  d.TargetMs = pub_.target.load(kR) / 48.0;
  d.DepthMs = pub_.depth.load(kR) / 48.0;
  d.BufferedMs = pub_.buffered.load(kR) / 48.0;
  d.JitterMs = pub_.jit.load(kR) * 1000.0;
  d.CushionMs = cushionOf(mode, clock, pub_.frame.load(kR), pub_.jitHold.load(kR),
                         pub_.lossy.load(kR), pub_.lossAt.load(kR), pub_.haveFEC.load(kR),
                         pub_.fecAt.load(kR)) /
                48.0;
  d.LossAvg = pub_.lossAvg.load(kR);
  d.Queued = pub_.count.load(kR);
  return d;
}

std::uint16_t speaker::lowest() const {
  for (int i = 0; i < kSlots; ++i) {
    auto s = static_cast<std::uint16_t>(next + i);
    if (slots[s & kSlotMask].valid) return slots[s & kSlotMask].pkt.seq;
  }
  return next;
}

void speaker::updateJitter(std::int64_t arrival, std::uint32_t ts, std::uint16_t seq,
                           std::uint8_t flags) {
  if (flags & kPktEndMarker) return;
  if (havePrev && diff16(seq, prevSeq) <= 0) return;
  if (!(flags & kPktTalkStart) && havePrev && playing) {
    double d = static_cast<double>(arrival - prevArr) / 1e9 -
               static_cast<double>(static_cast<std::int32_t>(ts - prevTs)) / kRate;
    double x = std::min(2 * std::max(d, 0.0), 3.0 * frame / kRate);
    jit += (x - jit) / 16;
    jitHold = std::max(jit, jitHold - jitHold * frame / 96000.0);
  }
  prevArr = arrival;
  prevTs = ts;
  prevSeq = seq;
  havePrev = true;
}

void speaker::recordMargin(const callbackCtx& p, int k, std::int64_t arrival) {
  std::int64_t m = k < 0 ? -frame : static_cast<std::int64_t>(k) * frame + avail() - plcRun;
  std::int64_t a = m + p.waitedSince(arrival) * kRate / kNsPerSec;
  hist.add(p.clock, m, a);
}

marginHist::minima speaker::window(const callbackCtx& p, int k) {
  if (p.clock - hist.start >= 24000) return hist.min(p.clock, k);
  return {};
}

void speaker::removeSlot(std::uint16_t s) {
  jbSlot& sl = slots[s & kSlotMask];
  if (!sl.valid) return;
  sl.valid = false;
  --count;
  if (sl.pkt.flags & (kPktTalkEnd | kPktEndMarker)) --ends;
}

void speaker::flush() {
  for (auto& sl : slots) sl.valid = false;
  count = ends = 0;
  owed = 0;
}

void speaker::insert(const callbackCtx& p, std::span<const std::uint8_t> payload,
                     std::int64_t arrival, std::uint32_t ts, std::int32_t samples,
                     std::uint16_t seq, std::uint8_t flags) {
  store(p, payload, arrival, ts, samples, seq, flags);
  publish();
}

void speaker::store(const callbackCtx& p, std::span<const std::uint8_t> payload,
                    std::int64_t arrival, std::uint32_t ts, std::int32_t samples,
                    std::uint16_t seq, std::uint8_t flags) {
  const bool marker = flags & kPktEndMarker;
  if (p.clock < ignoreTill && !(flags & (kPktTalkStart | kPktWhisper))) return;
  if (marker && !playing && count == 0) return;
  updateJitter(arrival, ts, seq, flags);

  if (ref) {
    int diff = diff16(seq, next);
    bool fresh = (flags & kPktTalkStart) && !playing && count == 0;
    if (marker && (diff < 0 || diff > kAhead)) return;
    if (diff < 0 && !played && !playing && static_cast<std::uint16_t>(high - seq) <= kAhead) {
      next = seq;  // overtook the first packets before playout ever began
    } else if (diff >= -kLateWindow && diff <= -1 && !fresh) {
      st.late.fetch_add(1, std::memory_order_relaxed);
      if (playing) recordMargin(p, diff, arrival);
      return;
    } else if (diff > kAhead && !playing && count > 0) {
      for (auto& sl : slots) {
        if (sl.valid && static_cast<std::int16_t>(sl.pkt.seq - seq + kAhead) < 0) removeSlot(sl.pkt.seq);
      }
      next = static_cast<std::uint16_t>(seq - kAhead);
    } else if (diff < 0 || diff > kAhead) {
      flush();
      if (playing) base::IgnoreError(dec.ResetState());
      playing = played = ending = stalled = false;
      ref = false;
    }
  }
  if (!ref) {
    ref = true;
    next = seq;
  }
  jbSlot& sl = slots[seq & kSlotMask];
  if (sl.valid) {
    st.duplicates.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (playing && !marker) recordMargin(p, diff16(seq, next), arrival);
  sl.pkt = inPacket{payload, arrival, ts, samples, seq, flags};
  sl.valid = true;
  if (count == 0 || diff16(seq, high) > 0) high = seq;
  ++count;
  if (flags & (kPktTalkEnd | kPktEndMarker)) ++ends;
  lastInsert = p.clock;
  if (!playing && count == 1) {
    waitSince = p.clock;
    firstArr = arrival;
    frame = samples;
    target = computeTarget(p, samples);
  }
}

bool speaker::dropMarkers() {
  while (count > 0) {
    std::uint16_t s = lowest();
    if (!(slots[s & kSlotMask].pkt.flags & kPktEndMarker)) return true;
    removeSlot(s);
    next = static_cast<std::uint16_t>(s + 1);
  }
  return false;
}

void speaker::skipStale(std::uint16_t a) {
  int k = std::max((target + frame - 1) / std::max(frame, 1), 1);
  auto c = static_cast<std::uint16_t>(high - k);
  if (diff16(c, a) < 0) return;
  auto start = static_cast<std::uint16_t>(c + 1);
  for (std::uint16_t s = a; diff16(s, c) <= 0; ++s) {
    const jbSlot& sl = slots[s & kSlotMask];
    if (sl.valid && sl.pkt.seq == s && (sl.pkt.flags & kPktTalkStart)) {
      start = s;
      break;
    }
  }
  for (std::uint16_t s = a; s != start; ++s) {
    if (slots[s & kSlotMask].valid) {
      removeSlot(s);
      st.late.fetch_add(1, std::memory_order_relaxed);
    }
  }
  next = start;
}

void speaker::tryStart(const callbackCtx& p) {
  if (!dropMarkers()) return;
  std::uint16_t s0 = lowest();
  std::int64_t have = (static_cast<std::uint16_t>(high - s0) + 1) * static_cast<std::int64_t>(frame);
  std::int64_t elapsed = p.waitedSince(firstArr) * kRate / kNsPerSec;
  if (have + elapsed < target && ends == 0 && p.clock - waitSince < target) return;
  if (stalled && !(slots[s0 & kSlotMask].pkt.flags & kPktTalkStart)) {
    skipStale(s0);
    if (!dropMarkers()) {
      stalled = false;
      if (talking) {
        talking = false;
        event(p, false, false);
      }
      return;
    }
    s0 = lowest();
    have = (static_cast<std::uint16_t>(high - s0) + 1) * static_cast<std::int64_t>(frame);
  }
  const inPacket& first = slots[s0 & kSlotMask].pkt;
  next = s0;
  playing = played = true;
  ending = stalled = false;
  lastDur = first.samples;
  plcRun = trimWait = growWait = 0;
  xfOn = false;
  adjDir = 0;
  fastTrim = false;
  owed = 0;
  hist.reset(p.clock);
  if (depth == 0) depth = static_cast<double>(have);
  if (first.flags & kPktTalkStart) base::IgnoreError(dec.ResetState());
  bool w = first.flags & kPktWhisper;
  if (!(talking && whisper == w)) {
    talking = true;
    whisper = w;
    event(p, true, w);
  }
}

void speaker::space() {
  if (kPCM - pw < kReserve) {
    int len = pw - pr;
    std::memmove(pcm.data(), pcm.data() + pr, static_cast<std::size_t>(len) * sizeof(float));
    pr = 0;
    pw = len;
  }
}

int speaker::conceal() {
  int d = concealDur();
  std::span<float> dst(pcm.data() + pw, static_cast<std::size_t>(2 * d));
  auto r = dec.DecodePLC(dst);
  if (!r.ok() || *r != d) std::fill(dst.begin(), dst.end(), 0.0f);
  st.plc.fetch_add(1, std::memory_order_relaxed);
  return d;
}

void speaker::commit(int n) {
  if (xfOn) {
    xfOn = false;
    int m = std::min(n, 120);
    for (int i = 0; i < m; ++i) {
      float w = static_cast<float>(i + 1) / static_cast<float>(m + 1);
      for (int ch = 0; ch < 2; ++ch) {
        float& v = pcm[static_cast<std::size_t>(pw + 2 * i + ch)];
        float x = xf[static_cast<std::size_t>(2 * i + ch)];
        v = x + (v - x) * w;
      }
    }
  }
  pw += 2 * n;
}

void speaker::owe(int n) {
  // At most what one run of concealment can play before playout stalls.
  owed = std::min(owed + n, kMaxOwed);
}

void speaker::adjusted(const callbackCtx& p, int dir, int n) {
  hist.shift(dir * n);
  adjAt = p.clock;
  adjDir = dir;
}

bool speaker::produce(const callbackCtx& p) {
  space();
  jbSlot& sl = slots[next & kSlotMask];
  const bool have = sl.valid && sl.pkt.seq == next;
  if (have && (sl.pkt.flags & kPktEndMarker)) {
    removeSlot(next);
    ++next;
    plcRun = 0;
    ending = true;
    return true;
  }
  if (have && plcRun == 0 && shouldGrow(p)) {
    owed = 0;  // short of the cushion: nothing is owed any more
    int d = conceal();
    adjusted(p, +1, d);
    st.driftInserts.fetch_add(1, std::memory_order_relaxed);
    commit(d);
    return true;
  }
  if (have) {
    inPacket pkt = sl.pkt;
    removeSlot(next);
    ++next;
    lossAvg -= lossAvg / 128;
    std::span<float> dst(pcm.data() + pw, kReserve);
    auto r = dec.DecodeFloat(pkt.payload, dst, false);
    if (!r.ok() || *r <= 0) {
      st.invalid.fetch_add(1, std::memory_order_relaxed);
      commit(conceal());
      return true;
    }
    int n = *r;
    lastDur = frame = n;
    if (opus::PacketHasFEC(pkt.payload)) {
      fecAt = p.clock;
      haveFEC = true;
    }
    if (plcRun > 0) {
      hist.shift(plcRun);
      owe(plcRun);
      plcRun = 0;
    }
    bool w = pkt.flags & kPktWhisper;
    if (talking && w != whisper) {
      whisper = w;
      event(p, true, whisper);
    }
    if (pkt.flags & kPktTalkEnd) ending = true;
    double sum = 0;
    for (int i = 0; i < 2 * n; ++i) sum += static_cast<double>(dst[static_cast<std::size_t>(i)]) * dst[static_cast<std::size_t>(i)];
    lastDb = toDb(static_cast<float>(std::sqrt(sum / (2.0 * n))));
    if (shouldDrop(p, n)) {
      st.driftDrops.fetch_add(1, std::memory_order_relaxed);
      owed = std::max(owed - n, 0);
      adjusted(p, -1, n);
      if (!xfOn) {
        int m = std::min(2 * n, 240);
        std::copy_n(dst.begin(), m, xf.begin());
        xfOn = 2 * n >= 240;
      }
    } else {
      commit(n);
    }
    return true;
  }
  if (count > 0) {  // the packet at next is missing
    st.lost.fetch_add(1, std::memory_order_relaxed);
    lossAvg += (1 - lossAvg) / 128;
    lossAt = p.clock;
    if (lossAvg >= 0.01) lossy = true;
    int d = concealDur();
    if (d <= plcRun) {
      plcRun -= d;
      ++next;
      return true;
    }
    if (plcRun > 0) {
      hist.shift(plcRun);
      owe(plcRun);
      plcRun = 0;
    }
    auto after = static_cast<std::uint16_t>(next + 1);
    const jbSlot& nx = slots[after & kSlotMask];
    int got = 0;
    if (nx.valid && nx.pkt.seq == after && !nx.pkt.payload.empty() &&
        opus::PacketHasFEC(nx.pkt.payload)) {
      std::span<float> dst(pcm.data() + pw, static_cast<std::size_t>(2 * d));
      auto r = dec.DecodeFloat(nx.pkt.payload, dst, true);
      if (r.ok() && *r == d) {
        st.fec.fetch_add(1, std::memory_order_relaxed);
        got = d;
      } else {
        got = conceal();
      }
    } else {
      got = conceal();
    }
    ++next;
    commit(got);
    return true;
  }
  if (ending || plcRun >= 2880) return false;
  if (plcRun == 0) st.underruns.fetch_add(1, std::memory_order_relaxed);
  int d = conceal();
  plcRun += d;
  commit(d);
  return true;
}

bool speaker::shouldDrop(const callbackCtx& p, int n) {
  const jitterRow& r = p.row();
  int cu = cushion(p);
  int surplus = count * frame + avail() - cu - frame;
  if (surplus >= 3 * frame) {
    fastTrim = true;
  } else if (surplus < 0 && fastTrim) {
    fastTrim = false;
    hist.reset(p.clock);
  }
  // Paying back concealment needs only half a second of regular arrivals:
  // that surplus is known not to be jitter.
  const bool paying = owed >= n;
  int k = r.buckets;
  if (fastTrim || paying) k = 2;
  else if (surplus >= 2 * frame) k = std::min(k, 8);
  auto w = window(p, k);
  if (!w.valid || ending || count == 0 || w.m1 < n || w.m2 - n < cu) {
    trimWait = 0;
    return false;
  }
  if (!fastTrim && adjDir == +1 && p.clock - adjAt < r.buckets * 6000) {
    trimWait = 0;
    return false;
  }
  trimWait += n;
  // 1 s near the cushion, else 100 ms; a loud frame owed goes after 100 ms.
  int wait = fastTrim ? 2 * n : (w.m2 - n - cu < 4 * frame && !paying ? kRate : kRate / 10);
  if (lastDb > -40 && trimWait < wait) return false;
  trimWait = 0;
  return true;
}

bool speaker::shouldGrow(const callbackCtx& p) {
  const jitterRow& r = p.row();
  int cu = cushion(p);
  auto w = window(p, r.buckets);
  bool due = w.valid && !fastTrim && w.m2 < cu - 48 && buffered() < cu + frame;
  if (!due) {
    growWait = 0;
    return false;
  }
  if (adjDir == -1 && p.clock - adjAt < r.buckets * 6000) {
    growWait = 0;
    return false;
  }
  growWait += frame;
  if (lastDb > -40 && growWait < kRate) return false;  // 1 s, unless quiet
  growWait = 0;
  return true;
}

void speaker::event(const callbackCtx& p, bool talkingNow, bool whisperNow) {
  if (p.events == nullptr) return;
  eventQueue& q = *p.events;
  if (q.n >= eventQueue::kCap) {
    st.eventsDropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  q.items[static_cast<std::size_t>(q.n++)] = spkEvent{this, SpeakerState{id, talkingNow, whisperNow}};
  q.pending = true;
}

void speaker::cut(const callbackCtx& p) {
  flush();
  int m = std::min(avail(), 240);
  for (int i = 0; i < m; ++i) {
    float w = static_cast<float>(m - i) / static_cast<float>(m + 1);
    pcm[static_cast<std::size_t>(pr + 2 * i)] *= w;
    pcm[static_cast<std::size_t>(pr + 2 * i + 1)] *= w;
  }
  pw = pr + 2 * m;
  xfOn = false;
  plcRun = 0;
  stalled = false;
  ignoreTill = p.clock + 9600;
  if (playing) {
    ending = true;
  } else if (talking) {
    talking = false;
    event(p, false, false);
  }
}

void speaker::render(const callbackCtx& p, std::span<float> out, int n, float g) {
  n = std::clamp(n, 0, std::min(kMaxRender, static_cast<int>(out.size() / 2)));
  if (cutReq.exchange(false, std::memory_order_acq_rel)) cut(p);
  if (!playing && count > 0) tryStart(p);
  if (playing) {
    double have = avail() + (count > 0 ? (static_cast<std::uint16_t>(high - next) + 1) * frame : 0);
    depth += (have - depth) * n / 24000.0;
  }
  while (playing && !ending && avail() < n) {
    if (!produce(p)) {
      playing = false;
      stalled = true;
    }
  }
  if (!rampInit) {
    ramp.cur = g;
    rampInit = true;
  }
  int m = std::min(n, avail());
  if (m > 0) {
    std::span<float> src(pcm.data() + pr, static_cast<std::size_t>(2 * m));
    ramp.applyStereo(src, g);
    for (int i = 0; i < 2 * m; ++i) out[static_cast<std::size_t>(i)] += src[static_cast<std::size_t>(i)];
    pr += 2 * m;
  }
  if (pr == pw) {
    pr = pw = 0;
    if (ending) {
      playing = ending = false;
      if (talking) {
        talking = false;
        event(p, false, false);
      }
    }
  }
  if (talking && !playing && p.clock - lastInsert >= 28800) {
    talking = false;
    event(p, false, false);
  }
  publish();
}

}  // namespace voxharbor::audio

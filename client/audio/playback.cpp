/*
 * Voice packets are checked and queued per speaker under mu_; the playback callback pops them,
 * feeds the jitter buffers and mixes speakers and sounds chunk by chunk. The two sides meet in a
 * speaker list that is replaced as a whole: a change builds a new list, swaps the pointer and
 * parks the old list and any removed speaker. Parked objects are stamped with e_.pullSeq, which
 * the callback increments on entry and exit, so odd means a pull is running. A reap frees them
 * once that pull has ended and, for a speaker, once the notifier has caught up with the talk
 * events.
 */
#include "client/audio/playback.h"

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "client/audio/opus/codec.h"

namespace voxharbor::audio {

// The callback loads these pointers in pull; an atomic that fell back to a lock could block it.
static_assert(std::atomic<spkList*>::is_always_lock_free);
static_assert(std::atomic<const SoundBank*>::is_always_lock_free);

namespace {

constexpr auto kR = std::memory_order_relaxed;

// A retired object may still be in use while the pull that was running
// when it was retired (seq odd then) has not ended.
bool seqPassed(std::uint64_t retiredAt, std::uint64_t now) {
  // With an even stamp of 6 the new list was already out, so the next pull loads that one. With an
  // odd 7 the object stays until the counter moves: 8 means that very pull ended, and later pulls
  // cannot find it.
  return retiredAt % 2 == 0 || now != retiredAt;
}

}  // namespace

rxSpeaker::rxSpeaker(std::unique_ptr<Speaker> s, std::uint64_t inst)
    : spk(std::move(s)), instance(inst) {}

// ---- registry ----

registry::registry(engineShared& e, talkQueue& talk)
    : e_(e), talk_(talk), list_(new spkList()) {}

// closeSpeakers locks mu_ itself, so it must run before the lock below. It leaves an empty list in
// list_ and the replaced one in oldLists_; both are deleted here without looking at pullSeq, so no
// pull may be running.
registry::~registry() {
  closeSpeakers();
  std::lock_guard lock(mu_);
  delete list_.load();
  for (const oldList& o : oldLists_) delete o.list;
}

void registry::drainReturns(rxSpeaker& s) {
  while (s.ret.Pop()) {
  }
}

void registry::pushPacket(Packet p) {
  const bool marker = p.Payload.empty() && p.TalkEnd;
  int samples = 0;
  if (!marker) {
    bool ok = !p.Payload.empty() && p.Payload.size() <= static_cast<std::size_t>(kMaxPayload);
    if (ok) {
      auto n = opus::PacketSamples(p.Payload, 48000);
      // Counted at 48 kHz, 120 samples are 2.5 ms and 2880 are 60 ms. A 20 ms packet gives 960,
      // which is 8 * 120, and passes.
      ok = n.ok() && *n >= 1 && *n <= 2880 && *n % 120 == 0;
      if (ok) samples = *n;
    }
    if (!ok) {
      e_.st.invalid.fetch_add(1, kR);
      return;
    }
  }
  // A zero Arrival means the packet carries no receive time, so the current time stands in.
  const std::int64_t arrival = p.Arrival == base::MonoTime{} ? e_.nowNs() : e_.toNs(p.Arrival);
  rxItem item;
  item.buf = std::move(p.Payload);
  std::uint8_t flags = 0;
  if (p.TalkStart) flags |= jitter::kPktTalkStart;
  if (p.TalkEnd) flags |= jitter::kPktTalkEnd;
  if (p.Whisper) flags |= jitter::kPktWhisper;
  if (marker) flags |= jitter::kPktEndMarker;
  item.pkt = jitter::inPacket{item.buf, arrival, p.Timestamp, samples, p.Seq, flags};

  std::lock_guard lock(mu_);
  // Packets after closeSpeakers vanish without being counted.
  if (closed_) return;
  const std::int64_t now = e_.nowNs();
  rxSpeaker* s = nullptr;
  if (auto it = byID_.find(p.Speaker); it != byID_.end()) {
    s = it->second.get();
  } else if (!marker) {
    s = addSpeakerLocked(p.Speaker, now);
    if (s == nullptr) {
      e_.st.rxDropped.fetch_add(1, kR);
      return;
    }
  }
  if (s == nullptr) return;  // a bare end marker never makes a speaker
  drainReturns(*s);
  if (!s->in.Push(std::move(item))) {
    e_.st.rxDropped.fetch_add(1, kR);
    return;  // item, and with it the payload, is freed here under rx.mu
  }
  // Reached only after a successful push: a packet refused by a full queue does not renew the
  // speaker's protection from eviction.
  s->spk->noteArrival(now);
}

rxSpeaker* registry::addSpeakerLocked(std::uint32_t id, std::int64_t now) {
  if (byID_.size() >= static_cast<std::size_t>(kMaxSpeakers)) {
    auto victim = byID_.end();
    std::int64_t oldest = 0;
    for (auto it = byID_.begin(); it != byID_.end(); ++it) {
      const std::int64_t last = it->second->spk->lastArrival();
      // Exactly 2 s of silence still keeps the speaker; one nanosecond more makes it a candidate.
      // Of the candidates the longest silent goes.
      if (now - last <= kEvictSilence) continue;
      if (victim == byID_.end() || last < oldest) {
        victim = it;
        oldest = last;
      }
    }
    if (victim == byID_.end()) return nullptr;
    std::unique_ptr<rxSpeaker> gone = std::move(victim->second);
    byID_.erase(victim);
    // The order matters: the list is built from byID_, so the erase comes first, and pullSeq is
    // read last. Read before the swap, it could be even while a pull starting just afterwards
    // still picks up the old list.
    publishLocked();
    retireLocked(std::move(gone), e_.pullSeq.load(std::memory_order_seq_cst));
    talk_.wake();
  }
  auto spk = newSpeaker(id, e_.st);
  if (!spk.ok()) {
    base::DefaultLogger().Error("audio: cannot create decoder", {{"err", spk.error()}});
    return nullptr;
  }
  auto entry = std::make_unique<rxSpeaker>(std::move(*spk), nextInstance_++);
  // Settings go in before the speaker is published, so its first rendered chunk already has the
  // remembered gain and mute.
  if (auto it = settings_.find(id); it != settings_.end()) {
    entry->spk->setGain(it->second.gain);
    entry->spk->setMuted(it->second.muted);
  }
  entry->spk->noteArrival(now);
  rxSpeaker* raw = entry.get();
  byID_.emplace(id, std::move(entry));
  publishLocked();
  return raw;
}

// A list is not changed after the exchange, so the callback can walk it without a lock. byID_ is
// held to kMaxSpeakers entries, which is why items cannot overflow.
void registry::publishLocked() {
  auto* next = new spkList();
  for (auto& [id, s] : byID_) next->items[static_cast<std::size_t>(next->n++)] = s.get();
  spkList* old = list_.exchange(next, std::memory_order_seq_cst);
  oldLists_.push_back({old, e_.pullSeq.load(std::memory_order_seq_cst)});
}

void registry::retireLocked(std::unique_ptr<rxSpeaker> s, std::uint64_t seq) {
  s->retireSeq = seq;
  s->removed.store(true, std::memory_order_release);
  // Past kMaxRemoved the notice is dropped, but the speaker is still retired and freed.
  if (removed_.size() < kMaxRemoved) removed_.push_back({s->instance, s->spk->id()});
  retired_.push_back(std::move(s));
}

// Pops the inbound queue, whose consumer is otherwise the pull, so no pull may still hold the
// speaker. The object itself is destroyed by the caller.
void registry::freeLocked(rxSpeaker& s) {
  base::IgnoreError(s.spk->closeDecoder());
  while (s.in.Pop()) {
  }
  drainReturns(s);
}

void registry::reapLocked() {
  const std::uint64_t seq = e_.pullSeq.load(std::memory_order_seq_cst);
  std::erase_if(oldLists_, [&](const oldList& o) {
    if (!seqPassed(o.seq, seq)) return false;
    delete o.list;
    return true;
  });
  // Read before posted() below, so an outdated value can only delay a free. With 5 events posted
  // and 3 handled, freeAfter becomes 5 and the speaker waits for a later reap.
  const std::uint64_t handled = talk_.handled();
  std::erase_if(retired_, [&](std::unique_ptr<rxSpeaker>& s) {
    // The stamp is taken once. Renewed at every reap, freeAfter would keep rising with other
    // speakers' events and could put off the free without end.
    if (!s->seqPassed) {
      if (!seqPassed(s->retireSeq, seq)) return false;
      s->seqPassed = true;
      s->freeAfter = talk_.posted();
    }
    if (handled < s->freeAfter) return false;
    freeLocked(*s);
    return true;
  });
  // Live speakers that receive no more packets would otherwise keep their returned buffers.
  for (auto& [id, s] : byID_) drainReturns(*s);
}

void registry::setGain(std::uint32_t id, float gain) {
  std::lock_guard lock(mu_);
  auto it = settings_.find(id);
  if (it == settings_.end()) {
    // Once the table is full, a new id is ignored, even for its live speaker; ids already in it
    // can still change.
    if (settings_.size() >= kMaxSettings) return;
    it = settings_.emplace(id, settings{}).first;
  }
  it->second.gain = gain;
  if (auto s = byID_.find(id); s != byID_.end()) s->second->spk->setGain(gain);
}

void registry::setMuted(std::uint32_t id, bool muted) {
  std::lock_guard lock(mu_);
  auto it = settings_.find(id);
  if (it == settings_.end()) {
    if (settings_.size() >= kMaxSettings) return;
    it = settings_.emplace(id, settings{}).first;
  }
  it->second.muted = muted;
  if (auto s = byID_.find(id); s != byID_.end()) s->second->spk->setMuted(muted);
}

// Only asks the speaker to cut its playout; it stays registered and keeps its settings.
void registry::endSpeaker(std::uint32_t id) {
  std::lock_guard lock(mu_);
  if (auto s = byID_.find(id); s != byID_.end()) s->second->spk->requestCut();
}

void registry::removeSpeaker(std::uint32_t id) {
  std::lock_guard lock(mu_);
  settings_.erase(id);
  if (auto it = byID_.find(id); it != byID_.end()) {
    std::unique_ptr<rxSpeaker> gone = std::move(it->second);
    byID_.erase(it);
    publishLocked();
    retireLocked(std::move(gone), e_.pullSeq.load(std::memory_order_seq_cst));
    talk_.wake();
  }
  reapLocked();
}

void registry::resetSpeakers() {
  std::lock_guard lock(mu_);
  settings_.clear();
  if (!byID_.empty()) {
    std::vector<std::unique_ptr<rxSpeaker>> all;
    // The local vector keeps the speakers alive while the map is emptied, so one publish and one
    // stamp cover them all.
    for (auto& [id, s] : byID_) all.push_back(std::move(s));
    byID_.clear();
    publishLocked();
    const std::uint64_t seq = e_.pullSeq.load(std::memory_order_seq_cst);
    for (auto& s : all) retireLocked(std::move(s), seq);
    talk_.wake();
  }
  reapLocked();
}

void registry::reapSpeakers() {
  std::lock_guard lock(mu_);
  reapLocked();
}

// Frees live and retired speakers at once, checking neither pullSeq nor the handled events, so
// pulls and notifier must have stopped. The empty list published at the end keeps published()
// non-null.
void registry::closeSpeakers() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (auto& [id, s] : byID_) freeLocked(*s);
  for (auto& s : retired_) freeLocked(*s);
  byID_.clear();
  retired_.clear();
  removed_.clear();
  publishLocked();
}

void registry::takeRemoved(std::vector<removedSpeaker>& out) {
  out.clear();
  std::lock_guard lock(mu_);
  out.swap(removed_);
}

void registry::debugSpeakers(std::vector<SpeakerDebug>& dst, std::int64_t clock,
                             std::string_view mode) {
  std::lock_guard lock(mu_);
  // Holding mu_ keeps the listed speakers alive, since freeing them needs the same lock.
  const spkList* l = list_.load(std::memory_order_seq_cst);
  for (int i = 0; i < l->n; ++i) dst.push_back(l->items[static_cast<std::size_t>(i)]->spk->debug(clock, mode));
}

std::size_t registry::liveCount() {
  std::lock_guard lock(mu_);
  return byID_.size();
}

std::size_t registry::retiredCount() {
  std::lock_guard lock(mu_);
  return retired_.size();
}

std::pair<float, bool> registry::settingsOf(std::uint32_t id) {
  std::lock_guard lock(mu_);
  auto it = settings_.find(id);
  if (it == settings_.end()) return {1.0f, false};
  return {it->second.gain, it->second.muted};
}

std::size_t registry::settingsCount() {
  std::lock_guard lock(mu_);
  return settings_.size();
}

// ---- player ----

player::player(engineShared& e, registry& rx, talkQueue& talk)
    : e_(e), rx_(rx), talk_(talk), lim_(newLimiter(-0.5f, 0.1)) {}

void player::playSound(std::string_view name) {
  const int i = soundIndex(name);
  if (i < 0) return;
  std::lock_guard lock(fxMu_);
  (void)fxq_.Push(static_cast<std::uint8_t>(i));  // a full queue drops the sound
}

void player::noteWakeup(int frames) {
  // Measured from the previous callback, not from the start of the group. Callbacks of 128 and 352
  // frames 0.1 ms apart count as one wakeup of 480.
  if (haveWake_ && wall_ - prevWall_ < 500'000) {
    wakeFrames_ += frames;
    return;
  }
  if (haveWake_) {
    const int n = std::min(wakeFrames_, 48000);
    // The gap should last as long as the audio delivered at its start: 480 frames are 10 ms, so a
    // wakeup after 13 ms deviates by 3 ms.
    const double dev =
        std::fabs(static_cast<double>(wall_ - wakeAt_) - static_cast<double>(n) * 1e9 / 48000.0) / 1e6;
    // Holds the peak and lets it fall in proportion to the audio played: 480 frames take off 0.5
    // %, so 3.0 becomes 2.985. The cap on n limits one step to half.
    cbDev_ = std::max(dev, cbDev_ - cbDev_ * n / 96000.0);
    cbJit_.store(cbDev_, kR);
    e_.pbPeriod.store(n, kR);
  }
  haveWake_ = true;
  wakeAt_ = wall_;
  wakeFrames_ = frames;
}

void player::pull(std::span<float> out) {
  bool idle = false;
  // An overlapping call gets silence instead of waiting, and touches no player state. Acquire
  // pairs with the release at the end, so a pull on another thread sees what the last one left.
  if (!busy_.compare_exchange_strong(idle, true, std::memory_order_acquire)) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  // Must precede the load of the list: then a retiring thread either sees the odd count or has
  // already published the list this pull will read.
  e_.pullSeq.fetch_add(1, std::memory_order_seq_cst);
  const std::int64_t t0 = TimeSinceStart();
  prevWall_ = wall_;
  wall_ = e_.nowNs();
  const int frames = static_cast<int>(out.size() / 2);
  noteWakeup(frames);
  if (out.size() % 2 == 1) out.back() = 0;

  const Config& cfg = e_.cfg.current();
  const bool deaf = e_.ctl.deaf.load(kR);

  // Until a bank is set, queued sounds stay in fxq_.
  if (const SoundBank* bank = bank_.load(std::memory_order_acquire)) {
    while (auto idx = fxq_.Pop()) {
      if (*idx >= kSoundCount) continue;
      const std::vector<float>& b = (*bank)[*idx];
      if (!b.empty()) fx_.start(b);
    }
  }

  // Loaded once, so inserting, rendering and event delivery all work on the same speakers.
  const spkList& list = *rx_.published();
  events_.n = 0;
  events_.pending = false;
  jitter::callbackCtx ctx{.clock = clock_, .wall = wall_, .prevWall = prevWall_, .mode = cfg.JitterMode,
                  .events = &events_};
  for (int i = 0; i < list.n; ++i) {
    rxSpeaker& s = *list.items[static_cast<std::size_t>(i)];
    while (auto item = s.in.Pop()) {
      const jitter::inPacket& p = item->pkt;
      s.spk->insert(ctx, p.payload, p.arrival, p.ts, p.samples, p.seq, p.flags);
      // Whether the packet was kept shows in the slot: it must point at this very buffer. If not,
      // the buffer goes straight back through ret.
      const jitter::jbSlot& slot = s.spk->packets().at(p.seq);
      if (!item->buf.empty() && slot.valid && slot.pkt.payload.data() == item->buf.data()) {
        // Stored: the slot's previous buffer is no longer referenced.
        std::swap(s.held[p.seq & jitter::PacketRing::kSlotMask], item->buf);
      }
      if (!item->buf.empty()) (void)s.ret.Push(std::move(item->buf));
    }
  }

  const float gain = cfg.OutputVolume;
  const float fxGain = cfg.EffectsVolume * cfg.OutputVolume;
  // A callback of 2048 frames is mixed as 960, 960 and 128, because mix_ holds one chunk.
  for (int done = 0; done < frames;) {
    const int m = std::min(kChunk, frames - done);
    ctx.clock = clock_;
    std::span<float> chunk(mix_.data(), static_cast<std::size_t>(2 * m));
    std::fill(chunk.begin(), chunk.end(), 0.0f);
    for (int i = 0; i < list.n; ++i) {
      Speaker& sp = *list.items[static_cast<std::size_t>(i)]->spk;
      // Deafening spares id 0, the loopback, but its own mute still applies. A silenced speaker is
      // rendered at gain 0 rather than skipped.
      const bool silent = (deaf && sp.id() != 0) || sp.muted();
      sp.render(ctx, chunk, m, silent ? 0.0f : sp.gain() * gain);
    }
    fx_.mix(chunk, static_cast<std::size_t>(m), fxGain);
    lim_.processStereo(chunk);
    std::copy(chunk.begin(), chunk.end(), out.begin() + 2 * done);
    clock_ += m;
    done += m;
  }

  double sum = 0;
  int count = 0;
  for (int i = 0; i < list.n; ++i) {
    const Speaker& sp = *list.items[static_cast<std::size_t>(i)]->spk;
    // Also counts speakers between spurts, up to 240000 frames (5 s) after their last insert.
    // Depths of 960 and 1920 average to 1440 samples, published as 30 ms.
    if (sp.playing() || (sp.packets().started() && clock_ - sp.spurt().lastInsert() <= 240000)) {
      sum += sp.delay().depth() > 0 ? sp.delay().depth() : sp.delay().target();
      ++count;
    }
  }
  jbAvg_.store(count > 0 ? sum / count * 1000.0 / 48000.0 : 0.0, kR);
  clockPub_.store(clock_, kR);
  ran_.store(true, kR);

  // The speakers' events last this callback only: hand them to the
  // notifier before the pull counts as ended, so that a reap that sees the
  // end also sees them posted.
  const bool pending = events_.pending;
  // Clears events_.pending, hence the copy taken above for the wake at the end.
  deliverEvents(list);
  e_.pullSeq.fetch_add(1, std::memory_order_seq_cst);
  e_.cpuNanos.fetch_add(TimeSinceStart() - t0, kR);
  busy_.store(false, std::memory_order_release);
  if (pending) talk_.wake();
}

// Events name a Speaker, while the notifier needs the registry entry, so it is looked up in this
// pull's list. The posted pointer stays valid because a reap waits until the event is handled.
void player::deliverEvents(const spkList& list) {
  for (int k = 0; k < events_.n; ++k) {
    const jitter::spkEvent& ev = events_.items[static_cast<std::size_t>(k)];
    const rxSpeaker* owner = nullptr;
    for (int i = 0; i < list.n && owner == nullptr; ++i) {
      if (list.items[static_cast<std::size_t>(i)]->spk.get() == ev.spk) owner = list.items[static_cast<std::size_t>(i)];
    }
    if (owner == nullptr || !talk_.post({owner, owner->instance, ev.state})) {
      e_.st.eventsDropped.fetch_add(1, kR);
    }
  }
  events_.n = 0;
  events_.pending = false;
}

}  // namespace voxharbor::audio

/*
 * Tracks one speaker's talking, whisper and ending flags and posts an event to the callback's
 * queue when the talking or its mode changes. The flags are set before event() runs, so a lost
 * event does not undo them. Reaching an end only sets ending_; the off event waits for finish(),
 * stop() or idle().
 */
#include "client/audio/jitter/talk_spurt.h"

#include "client/audio/jitter/in_packet.h"

namespace voxharbor::audio::jitter {

namespace {

constexpr std::int64_t kIgnoreAfterCut = 9600;  // 200 ms
constexpr std::int64_t kSilentEnd = 28800;      // 600 ms

}  // namespace

bool TalkSpurt::ignores(std::int64_t clock, std::uint8_t flags) const {
  return clock < ignoreTill_ && !(flags & (kPktTalkStart | kPktWhisper));
}

void TalkSpurt::begin(const callbackCtx& p, bool whisper) {
  if (!(talking_ && whisper_ == whisper)) {
    talking_ = true;
    whisper_ = whisper;
    event(p, true, whisper);
  }
}

void TalkSpurt::packet(const callbackCtx& p, std::uint8_t flags) {
  bool w = flags & kPktWhisper;
  if (talking_ && w != whisper_) {
    whisper_ = w;
    event(p, true, whisper_);
  }
  if (flags & kPktTalkEnd) ending_ = true;
}

void TalkSpurt::finish(const callbackCtx& p) {
  ending_ = false;
  stop(p);
}

void TalkSpurt::stop(const callbackCtx& p) {
  if (talking_) {
    talking_ = false;
    event(p, false, false);
  }
}

void TalkSpurt::cut(const callbackCtx& p, bool playing) {
  ignoreTill_ = p.clock + kIgnoreAfterCut;
  // While audio plays out, talking stays on and the off event comes with the caller's later
  // finish().
  if (playing) {
    ending_ = true;
  } else {
    stop(p);
  }
}

void TalkSpurt::idle(const callbackCtx& p, bool playing) {
  if (talking_ && !playing && p.clock - lastInsert_ >= kSilentEnd) stop(p);
}

void TalkSpurt::event(const callbackCtx& p, bool talkingNow, bool whisperNow) {
  // A callback without a queue is not counted as a drop; only a full queue is.
  if (p.events == nullptr) return;
  eventQueue& q = *p.events;
  if (q.n >= eventQueue::kCap) {
    st_.eventsDropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  q.items[static_cast<std::size_t>(q.n++)] = spkEvent{owner_, SpeakerState{id_, talkingNow, whisperNow}};
  q.pending = true;
}

}  // namespace voxharbor::audio::jitter

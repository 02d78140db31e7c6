// The voice component's side of the audio data between the engine, the
// current link's voice peer and the UI: frames up, packets down, the
// talking state and its "talking" event, and the notification sounds.
#include <algorithm>

#include "client/core/config/records_json.h"
#include "client/core/voice/voice_component.h"

namespace voxharbor::core {

namespace {

rtc::Frame toPeerFrame(Frame&& f) {
  rtc::Frame out;
  out.Payload = std::move(f.Payload);
  out.Samples = f.Samples;
  out.TalkStart = f.TalkStart;
  out.TalkEnd = f.TalkEnd;
  out.Whisper = f.Whisper;
  out.WhisperList = f.WhisperList;
  out.Captured = f.Captured;
  return out;
}

}  // namespace

// Capture worker: no lock; the microphone test never sends.
void VoiceComponent::onFrame(Frame f) {
  if (micTestLive_.load(std::memory_order_acquire)) return;
  std::shared_ptr<rtc::Peer> peer = peer_.load();
  if (!peer) return;
  peer->SendFrame(toPeerFrame(std::move(f)));
}

void VoiceComponent::SetPeer(std::shared_ptr<rtc::Peer> peer) { peer_.store(std::move(peer)); }

void VoiceComponent::ClearPeer(std::shared_ptr<rtc::Peer> peer) {
  // Only this link's peer is cleared; a newer link's stays.
  peer_.compare_exchange_strong(peer, nullptr);
}

// Peer read loops: no lock; the payload moves into the engine.
void VoiceComponent::OnPeerPacket(rtc::Packet p) {
  EnginePtr eng = Engine();
  if (!eng) return;
  Packet out;
  out.Speaker = p.Speaker;
  out.Seq = p.Seq;
  out.Timestamp = p.Timestamp;
  out.Payload = std::move(p.Payload);
  out.TalkStart = p.TalkStart;
  out.TalkEnd = p.TalkEnd;
  out.Whisper = p.Whisper;
  out.Arrival = p.Arrival;
  eng->PushPacket(std::move(out));
}

void VoiceComponent::onSpeaker(std::uint64_t gen, audio::SpeakerState st) {
  if (st.Speaker == 0) return;
  bool whisperSound = false;
  {
    std::lock_guard lk(mu_);
    if (!engineFor(gen)) return;
    const bool wasWhisper = whisperers_.count(st.Speaker) > 0;
    if (st.Talking) {
      speakers_.insert(st.Speaker);
      if (st.Whisper) {
        whisperers_.insert(st.Speaker);
      } else {
        whisperers_.erase(st.Speaker);
      }
    } else {
      speakers_.erase(st.Speaker);
      whisperers_.erase(st.Speaker);
    }
    whisperSound = st.Talking && st.Whisper && !wasWhisper;
  }
  if (whisperSound) PlaySound(kSoundWhisper);
  EmitTalking();
}

void VoiceComponent::TalkLoop() {
  while (!talkKick_.Wait(ctx_)) {
    const std::uint64_t v = selfTalk_.exchange(0);
    if (v == 0) continue;
    {
      std::lock_guard lk(mu_);
      if (!engineFor(v / 4)) continue;
      selfTx_ = (v & 2) != 0;
      selfWhisper_ = (v & 2) != 0 && (v & 1) != 0;
    }
    EmitTalking();
  }
}

void VoiceComponent::EmitTalking() {
  if (host_.closed()) return;
  std::lock_guard tlk(talkMu_);
  Talking t;
  bool changed = false;
  {
    std::lock_guard lk(mu_);
    const SessionPtr& sess = host_.currentLocked();
    const View& view = host_.viewLocked();
    const bool live = sess && sess->link && view.session != 0;
    for (uint32_t sid : speakers_) {
      t.Sessions.push_back(sid);
      if (whisperers_.count(sid)) t.Whisper.push_back(sid);
    }
    if (selfTx_ && live) {
      // An echo may already have brought the own id back as a speaker.
      if (!speakers_.count(view.session)) t.Sessions.push_back(view.session);
      t.SelfWhisper = selfWhisper_;
    }
    std::sort(t.Sessions.begin(), t.Sessions.end());
    std::sort(t.Whisper.begin(), t.Whisper.end());
    changed = !(t == lastTalk_);
    if (changed) lastTalk_ = t;
  }
  if (changed && !host_.closed()) emitValue("talking", t);
}

void VoiceComponent::PlaySound(const Sound& name) {
  {
    std::lock_guard lk(mu_);
    if (!host_.soundEnabledLocked(name)) return;
  }
  (void)sounds_.TryPush(name);  // a full queue drops the sound
}

void VoiceComponent::SoundLoop() {
  for (;;) {
    base::Result<Sound> s = sounds_.Pop(ctx_);
    if (!s.ok()) return;
    EnginePtr eng = Engine();
    // A device problem found while an engine starts is notified before the
    // engine is published; its sound goes to that engine, which plays it
    // once it runs.
    if (!eng) {
      if (auto r = engStarting_.load()) eng = r->eng;
    }
    if (eng) eng->PlaySound(*s);
  }
}

void VoiceComponent::ResetTalkLocked() {
  speakers_.clear();
  ++resetGen_;
}

void VoiceComponent::ResetSpeakers() {
  {
    std::lock_guard lk(mu_);
    ++resetGen_;
  }
  SyncAudio();
}

}  // namespace voxharbor::core

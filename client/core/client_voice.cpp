// The client's voice operations forward to its VoiceComponent, which
// reaches the rest of the client through voiceHost.
#include "client/core/client.h"
#include "client/core/client_voice_host.h"

namespace voxharbor::core {

// The host is built before the component because the component receives only a raw pointer to it,
// while voice_ keeps ownership. Handing over the address of mu_ makes voice share the client's own
// lock, so the host's Locked calls read client state under the mutex the component already holds.
void Client::initVoice() {
  voice_.host = std::make_unique<voiceHost>(*this);
  VoiceComponent::Options o;
  o.mu = &mu_;
  o.host = voice_.host.get();
  o.log = opts_.Logger;
  o.clock = opts_.clock;
  o.ctx = ctx_.ctx;
  // Without a factory in the options a real audio engine is made. Naming AudioFactory gives both
  // branches one type.
  o.newAudio = opts_.NewAudio
                   ? opts_.NewAudio
                   : AudioFactory([](Callbacks cb, const AudioConfig& cfg) -> base::Result<EnginePtr> {
                       return EnginePtr(audio::Engine::New(std::move(cb), cfg));
                     });
  o.engineLinger = opts_.engineLinger;
  o.engineRetry = opts_.engineRetry;
  o.whisperDebounce = opts_.whisperDebounce;
  voice_.component = std::make_unique<VoiceComponent>(std::move(o));
}

void Client::SetMicTest(bool on) { voice_->SetMicTest(on); }

void Client::SetMeter(bool on) { voice_->SetMeter(on); }

base::Result<Devices> Client::ListAudioDevices() { return voice_->ListAudioDevices(); }

void Client::RecheckAudio() { voice_->RecheckAudio(); }

void Client::PreviewUserVolume(const std::string& uid, float volume) {
  voice_->PreviewUserVolume(uid, volume);
}

}  // namespace voxharbor::core

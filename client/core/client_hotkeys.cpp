// The client's hotkey operations forward to its HotkeyControl component,
// which reaches the rest of the client through hotkeyHost; the actions of
// its event loop act on the client through hotkeyTargets.
#include "client/core/client.h"
#include "client/core/config/records_json.h"
#include "client/core/hotkeys/hotkey_actions.h"
#include "client/core/hotkeys/hotkey_control.h"

namespace voxharbor::core {

namespace {

// engineKeys: the running engine's key controls.
class engineKeys final : public TalkKeys {
 public:
  explicit engineKeys(EnginePtr e) : e_(std::move(e)) {}
  void SetPTT(bool down) override { e_->SetPTT(down); }
  void SetWhisper(bool on, std::uint8_t slot) override { e_->SetWhisper(on, slot); }

 private:
  EnginePtr e_;
};

}  // namespace

// Client::hotkeyTargets: what the hotkey actions reach of the client.
// Push-to-talk goes to the running engine, read without the client lock.
// Mute, deafen and away read the own state under the client lock and
// apply the toggled value with the own-user update, without waiting for
// the server (a refusal is only logged). Whisper keys hold the engine's
// list of their entry. The screen-stop key stops every own share.
class Client::hotkeyTargets final : public HotkeyTargets {
 public:
  explicit hotkeyTargets(Client& c) : c_(c) {}

  std::shared_ptr<TalkKeys> talk() override {
    EnginePtr e = c_.voice_->Engine();
    if (!e) return nullptr;
    return std::make_shared<engineKeys>(std::move(e));
  }
  // The slot of a whisper key: its entry among the first eight that apply
  // to the current session; none without a session.
  std::optional<int> whisperSlot(const std::string& id) override {
    std::lock_guard lk(c_.mu_);
    if (!c_.session_->CurrentLocked()) return std::nullopt;
    const std::vector<WhisperBinding>& whispers = c_.config_->SettingsLocked().Hotkeys.Whispers;
    return whisperIndex(whispers, id, [this](const WhisperBinding& b) {
      return c_.voice_->WhisperAppliesLocked(b);
    });
  }

  void toggleMute() override {
    bool muted;
    {
      std::lock_guard lk(c_.mu_);
      muted = c_.session_->SelfLocked().muted || c_.session_->SelfLocked().deaf;
    }
    // Unmuting also ends deafness, so "mute" while deafened undeafens too.
    auto change = [on = !muted](SelfState& st) { return SessionComponent::MuteChange(st, on); };
    base::IgnoreError(c_.session_->UpdateSelf(change, false));
  }

  void toggleDeafen() override {
    bool deaf;
    {
      std::lock_guard lk(c_.mu_);
      deaf = c_.session_->SelfLocked().deaf;
    }
    auto change = [on = !deaf](SelfState& st) { return SessionComponent::DeafChange(st, on); };
    base::IgnoreError(c_.session_->UpdateSelf(change, false));
  }

  void toggleAway() override {
    bool away;
    std::string msg;
    {
      std::lock_guard lk(c_.mu_);
      away = c_.session_->SelfLocked().away;
      msg = c_.session_->SelfLocked().awayMsg;
    }
    base::IgnoreError(c_.session_->SetAway(!away, msg, false));
  }

  void stopScreenShares() override {
    base::IgnoreError(c_.ScreenStopAll());
  }

 private:
  Client& c_;
};

// Client::hotkeyHost: what the hotkey component reaches of the client.
class Client::hotkeyHost final : public HotkeyHost {
 public:
  explicit hotkeyHost(Client& c) : c_(c), targets_(c) {}

  HotkeySettings hotkeySettings() const override {
    std::lock_guard lk(c_.mu_);
    return c_.config_->SettingsLocked().Hotkeys;
  }
  HotkeyTargets& targets() override { return targets_; }
  bool goLoop(std::function<void()> fn) override { return c_.tasks_.Go(std::move(fn)); }
  bool closed() const override { return c_.events_.Closed(); }
  void emitCapture(const Binding& b) override { c_.events_.EmitValue("hotkey:capture", b); }

 private:
  Client& c_;
  hotkeyTargets targets_;
};

void Client::initHotkeys() {
  hotkeys_.host = std::make_unique<hotkeyHost>(*this);
  HotkeyControl::Options o;
  o.host = hotkeys_.host.get();
  o.newHotkeys = opts_.NewHotkeys;
  o.log = opts_.Logger;
  o.clock = opts_.clock;
  o.ctx = ctx_.ctx;
  hotkeys_.component = std::make_unique<HotkeyControl>(std::move(o));
  hotkeys_->Start();
}

base::Result<Binding> Client::CaptureHotkey() { return hotkeys_->Capture(); }

void Client::CancelCaptureHotkey() { hotkeys_->CancelCapture(); }

void Client::RequestHotkeyPermission() { hotkeys_->RequestPermission(); }

std::string Client::HotkeyName(Code c) const { return HotkeyControl::Name(c); }

std::vector<std::string> Client::HotkeyNames(const std::vector<Code>& codes) const {
  return HotkeyControl::Names(codes);
}

}  // namespace voxharbor::core

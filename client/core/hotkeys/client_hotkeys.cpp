// The core's side of global hotkeys.
#include "client/core/client.h"
#include "client/core/config/records_json.h"
#include "client/core/hotkeys/hotkey_actions.h"
#include "client/hotkey/key_names.h"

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
    if (!c_.currentLocked()) return std::nullopt;
    return whisperIndex(c_.settingsLocked().Hotkeys.Whispers, id, [this](const WhisperBinding& b) {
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

void Client::hotkeyLoop() {
  base::BoundedQueue<HotkeyEvent>& events = hk_->Events();
  hotkeyTargets targets(*this);
  HotkeyActions actions(targets);
  for (;;) {
    base::Result<HotkeyEvent> ev = events.Pop(ctx_);
    if (!ev.ok()) return;  // the client's context ended
    log_.Debug("hotkey event", {{"action", ev->Action}, {"down", ev->Down}});
    actions.On(*ev);
  }
}

base::Result<Binding> Client::CaptureHotkey() {
  if (!hk_) return kErrHotkeysUnavailable;
  // The manager is closed during shutdown; it is not asked again.
  if (isClosed()) return kErrShutDown;
  auto [ctx, cancel] = base::WithTimeout(ctx_, captureLimit_, *clock_);
  uint64_t seq;
  {
    std::lock_guard lk(capMu_);
    if (capCancel_) capCancel_();
    seq = ++capSeq_;
    capCancel_ = cancel;
  }
  base::Result<Binding> r = hk_->Capture(ctx);
  {
    std::lock_guard lk(capMu_);
    if (capSeq_ == seq) capCancel_ = nullptr;
  }
  // Why the capture's context ended, taken before it is released: the
  // manager may report either ending in its own words.
  const base::Error ended = ctx->Err();
  cancel();
  if (!r.ok()) {
    const base::Error& err = r.error();
    if (ctx_->IsDone()) return kErrShutDown;
    if (base::Is(ended, base::kErrDeadlineExceeded) || base::Is(err, base::kErrDeadlineExceeded)) {
      return kErrNoKeyInTime;
    }
    if (ended || base::Is(err, base::kErrCanceled) || base::Is(err, kErrCaptureCanceled)) {
      return kErrCaptureCanceled;
    }
    return err;
  }
  Binding b = CleanBinding(*r);
  emitValue("hotkey:capture", b);
  return b;
}

void Client::CancelCaptureHotkey() {
  std::lock_guard lk(capMu_);
  if (capCancel_) capCancel_();
}

void Client::RequestHotkeyPermission() {
  if (hk_) hk_->RequestPermission();
}

std::string Client::HotkeyName(Code c) const { return hotkey::Name(c); }

std::vector<std::string> Client::HotkeyNames(const std::vector<Code>& codes) const {
  std::vector<std::string> out;
  out.reserve(codes.size());
  for (Code c : codes) out.push_back(hotkey::Name(c));
  return out;
}


}  // namespace voxharbor::core

/*
 * Connects the client's settings and tasks to the hotkey manager. Start makes the manager, gives
 * it the bindings and then starts the loop, which passes each event to HotkeyActions until the
 * client's context ends. Capture runs on the caller's thread under its own time limit, while
 * CancelCapture, Close or a newer Capture can end it through the shared capCancel_. Without a
 * manager, hk_ stays null and the methods that need it return early.
 */
#include "client/core/hotkeys/hotkey_control.h"

#include <map>
#include <utility>

#include "client/hotkey/key_names.h"

namespace voxharbor::core {

HotkeyControl::HotkeyControl(Options o)
    : host_(*o.host),
      newHotkeys_(std::move(o.newHotkeys)),
      log_(std::move(o.log)),
      clock_(o.clock),
      ctx_(std::move(o.ctx)) {}

void HotkeyControl::Start() {
  base::Result<ManagerPtr> hk = newHotkeys_ ? newHotkeys_() : defaultHotkeys();
  // A factory that succeeds with a null pointer counts as a failure too.
  if (!hk.ok() || !*hk) {
    base::Error err = hk.ok() ? kErrHotkeysUnavailable : hk.error();
    log_.Warn("global hotkeys unavailable", {{"err", err}});
    return;
  }
  hk_ = *hk;
  Apply();
  host_.goLoop([this] { loop(); });
}

void HotkeyControl::Apply() {
  if (!hk_) return;
  std::lock_guard order(applyMu_);
  HotkeySettings h = host_.hotkeySettings();
  std::map<std::string, std::vector<Binding>> m;
  m[kActionPTT] = h.PushToTalk;
  m[kActionMute] = h.ToggleMute;
  m[kActionDeafen] = h.ToggleDeafen;
  m[kActionAway] = h.ToggleAway;
  // Left out of the map when unset or empty, unlike the four actions above, which are entered even
  // with an empty list.
  if (h.ScreenStop && !h.ScreenStop->empty()) m[kActionScreenStop] = *h.ScreenStop;
  for (const WhisperBinding& w : h.Whispers) {
    // The action name carries the entry's id, which HotkeyActions cuts off again; of two entries
    // with the same id, the later one wins.
    if (!w.Binding.Keys.empty()) m[std::string(kActionWhisperPrefix) + w.Id] = {w.Binding};
  }
  hk_->SetBindings(std::move(m));
}

void HotkeyControl::loop() {
  base::BoundedQueue<HotkeyEvent>& events = hk_->Events();
  HotkeyActions actions(host_.targets());
  for (;;) {
    base::Result<HotkeyEvent> ev = events.Pop(ctx_);
    if (!ev.ok()) return;  // the client's context ended
    log_.Debug("hotkey event", {{"action", ev->Action}, {"down", ev->Down}});
    actions.On(*ev);
  }
}

base::Result<Binding> HotkeyControl::Capture() {
  if (!hk_) return kErrHotkeysUnavailable;
  // The manager is closed during shutdown; it is not asked again.
  if (host_.closed()) return kErrShutDown;
  auto [ctx, cancel] = base::WithTimeout(ctx_, captureLimit_, *clock_);
  uint64_t seq;
  {
    std::lock_guard lk(capMu_);
    if (capCancel_) capCancel_();
    // The number tells captures apart. If capture 1 is replaced by capture 2, capSeq_ is 2 when
    // capture 1 finishes, so it leaves capCancel_ alone and capture 2 can still be cancelled.
    seq = ++capSeq_;
    capCancel_ = cancel;
  }
  // Called without capMu_, since CancelCapture needs that lock while this waits.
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
    // Tested first, because the end of the client's context also ends the capture's and would
    // otherwise be reported as a cancel.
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
  host_.emitCapture(b);
  return b;
}

void HotkeyControl::CancelCapture() {
  std::lock_guard lk(capMu_);
  if (capCancel_) capCancel_();
}

void HotkeyControl::RequestPermission() {
  if (hk_) hk_->RequestPermission();
}

HotkeyStatus HotkeyControl::Status() const {
  if (hk_) return hk_->Status();
  return HotkeyStatus{false, "none", false, "global hotkeys unavailable"};
}

void HotkeyControl::Close() {
  // A capture in progress, then the manager.
  {
    std::lock_guard lk(capMu_);
    if (capCancel_) {
      capCancel_();
      capCancel_ = nullptr;
    }
  }
  // capMu_ is released by now; a capture that was just cancelled takes it again on its way out.
  if (hk_) {
    if (base::Error err = hk_->Close()) log_.Debug("close hotkeys", {{"err", err}});
  }
}

std::string HotkeyControl::Name(Code c) { return hotkey::Name(c); }

std::vector<std::string> HotkeyControl::Names(const std::vector<Code>& codes) {
  std::vector<std::string> out;
  out.reserve(codes.size());
  for (Code c : codes) out.push_back(hotkey::Name(c));
  return out;
}

}  // namespace voxharbor::core

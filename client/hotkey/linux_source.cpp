/*
 * Samples whether watched codes are held, through evdev where an open device serves them and
 * through the X server otherwise. newPlatformSource chooses the devices, clock and display; watch
 * stores the codes, resolve gives each one a route, and poll follows the routes. The routes depend
 * on both the codes and the open devices, so resolve has to run again whenever either changes.
 */
#include "client/hotkey/linux_source.h"

#include <array>
#include <cstdlib>
#include <vector>

#include "client/hotkey/evdev.h"
#include "client/hotkey/manager.h"
#include "client/hotkey/x11_display.h"

namespace voxharbor::hotkey {
namespace {

// Evdev codes from 248 on have no X key code.
constexpr unsigned kXKeycodeEvdevLimit = 248;

std::string processEnv(const char* name) {
  // getenv gives null for an unset variable, from which a std::string must not be built.
  const char* v = std::getenv(name);
  return v ? v : "";
}

// x11Button: the X pointer buttons that report a mouse code. Mouse 4 and
// 5 are the X buttons 8 and 9 of most mice, 11 and 10 of some.
uint32_t x11Button(Code c) {
  switch (c) {
    case Mouse(1): return 1u << 1;
    // X counts the middle button as 2 and the right one as 3, the other way round from Code.
    case Mouse(2): return 1u << 3;
    case Mouse(3): return 1u << 2;
    case Mouse(4): return (1u << 8) | (1u << 11);
    case Mouse(5): return (1u << 9) | (1u << 10);
    default: break;
  }
  int n = MouseButton(c);
  // Mouse(25) shifts by 31, the top bit of the mask; one button more would shift by the full
  // width, which is undefined. Keys have button 0 and get no bit.
  if (n >= 6 && n <= 25) return 1u << (n + 6);  // X buttons 12 to 31
  return 0;
}

class linuxSource final : public source {
 public:
  linuxSource(x11Display* x, std::unique_ptr<evdevSet> ev, bool wayland, base::Clock& clock)
      : x_(x), ev_(std::move(ev)), wayland_(wayland), clock_(clock) {
    ev_->scan();
    last_scan_ = clock_.Now();
  }

  std::vector<Code> captureCodes() override { return platformKeymap().Codes(); }

  base::Error close() override {
    ev_->closeAll();
    return {};
  }

  void requestPermission() override {}

  void watch(const std::vector<Code>& codes) override {
    codes_ = codes;
    resolve();
  }

  void poll(std::vector<bool>& down) override {
    if (clock_.Now() - last_scan_ >= kRescanInterval) {
      last_scan_ = clock_.Now();
      ev_->scan();
      if (x_) x_->discardEvents();
    }
    ev_->refresh();
    if (ev_->changed()) {
      resolve();
      // The new routes may need devices that the first refresh did not read.
      ev_->refresh();
    }
    if (need_keys_ && x_) {
      x_->queryKeymap(x_keymap_);
    } else {
      x_keymap_.fill(0);
    }
    const uint32_t buttons = need_btns_ && x_ ? x_->buttons() : 0;
    for (size_t i = 0; i < codes_.size() && i < down.size(); i++) {
      const watched& w = w_[i];
      if (w.viaEv) {
        down[i] = ev_->down(w.evCodes);
      } else if (w.xKey != 0) {
        // One bit per X key code: KEY_A is 30 + 8 = 38, so byte 4, bit 6.
        down[i] = (x_keymap_[w.xKey / 8] >> (w.xKey % 8)) & 1;
      } else {
        // A code without any route has xBtn 0 and so reads as released.
        down[i] = (buttons & w.xBtn) != 0;
      }
    }
  }

  Status status() override {
    const int k = ev_->keyboards() + ev_->mice();
    const bool x = x_ && !x_->lost();
    if (x && k > 0) return {true, "x11+evdev", false, ""};
    if (!x && k > 0) return {true, "evdev", false, ""};
    if (x && wayland_) return {true, "x11", false, std::string(kHintWayland) + kHintTail};
    if (x && !x_->hasXI()) return {true, "x11", false, std::string(kHintNoXI) + kHintTail};
    if (x) return {true, "x11", false, ""};
    return {false, "none", true,
            std::string(ev_->denied() > 0 ? kHintDenied : kHintNothing) + kHintTail};
  }

 private:
  struct watched {
    std::span<const uint16_t> evCodes;
    bool viaEv = false;
    unsigned xKey = 0;   // 0: none
    uint32_t xBtn = 0;   // 0: none
  };

  void resolve() {
    w_.assign(codes_.size(), watched{});
    keyBits needed;
    need_keys_ = need_btns_ = false;
    for (size_t i = 0; i < codes_.size(); i++) {
      watched& w = w_[i];
      w.evCodes = platformKeymap().ToOS(codes_[i]);
      w.viaEv = ev_->serves(w.evCodes);
      if (w.viaEv) {
        for (uint16_t e : w.evCodes) needed.set(e);
      } else if (x_) {
        if (IsMouse(codes_[i])) {
          w.xBtn = x11Button(codes_[i]);
        } else if (!w.evCodes.empty() && w.evCodes[0] < kXKeycodeEvdevLimit) {
          // The limit keeps the result within the 256 bits of x_keymap_: 247 + 8 = 255.
          w.xKey = w.evCodes[0] + kXKeycodeOffset;
        }
      }
      need_keys_ |= w.xKey != 0;
      need_btns_ |= w.xBtn != 0;
    }
    ev_->setNeeded(needed);
    // Left set, the flag would make poll resolve again each time.
    ev_->clearChanged();
  }

  x11Display* const x_;
  const std::unique_ptr<evdevSet> ev_;
  const bool wayland_;
  base::Clock& clock_;
  base::MonoTime last_scan_{};
  std::vector<Code> codes_;
  // Parallel to codes_: w_[i] is the route of codes_[i].
  std::vector<watched> w_;
  bool need_keys_ = false;
  bool need_btns_ = false;
  std::array<uint8_t, 32> x_keymap_{};
};

}  // namespace

bool waylandSession(const EnvFunc& getenv) {
  // An empty std::function throws when called, so the default is swapped in first.
  const EnvFunc& env = getenv ? getenv : EnvFunc(processEnv);
  return !env("WAYLAND_DISPLAY").empty() || env("XDG_SESSION_TYPE") == "wayland";
}

std::unique_ptr<source> newPlatformSource(sourceDeps deps) {
  deviceOS& os = deps.os ? *deps.os : realDeviceOS();
  base::Clock& clock = deps.clock ? *deps.clock : base::SystemClock();
  if (!deps.getenv) deps.getenv = processEnv;
  if (!deps.display) deps.display = x11Shared;

  auto ev = std::make_unique<evdevSet>(os, deps.dir, relevantKeyBits());
  ev->scan();
  const bool wayland = waylandSession(deps.getenv);
  x11Display* x = nullptr;
  // Needs the scan above, whose device count decides whether X is opened. The choice lasts as long
  // as the source, since x_ is const.
  if (!(wayland && ev->keyboards() + ev->mice() > 0)) x = deps.display();
  return std::make_unique<linuxSource>(x, std::move(ev), wayland, clock);
}

base::Result<std::unique_ptr<Manager>> New() { return newManager(newPlatformSource()); }

}  // namespace voxharbor::hotkey

// ContextBackend: the Backend over one sound system's contexts. It keeps
// the current context, renews it when it stops working (the sound server
// restarted), serves both directions' lists from one enumeration within
// 100 ms, hides PulseAudio's monitor sources, and gives every failure its
// text.
//
//   auto be = ContextBackend::Make("pulseaudio", NewPulseContext, clock);
//   if (!be.ok()) return be.error();   // "pulseaudio: libpulse: Connection refused"
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "client/audio/internal/device/backend.h"
#include "client/audio/internal/device/library_context.h"

namespace voxharbor::audio::device {

// KindIndex: the slot of a kind in per-kind arrays (capture 0, playback 1).
inline size_t KindIndex(Kind kind) { return kind == Kind::Capture ? 0 : 1; }

class ContextBackend final : public Backend {
 public:
  // Make creates the first context: "%s: %w" (name, the library's error)
  // when that fails.
  static base::Result<std::unique_ptr<Backend>> Make(std::string name, ContextFactory factory,
                                                     base::Clock& clock = base::SystemClock(),
                                                     base::Logger log = base::DefaultLogger());

  base::Error Close() override;
  base::Result<std::vector<Info>> Devices(Kind kind) override;
  std::string Name() const override { return name_; }
  base::Result<std::unique_ptr<Stream>> Open(Kind kind, const Config& cfg,
                                             Callbacks cb) override;

  ContextBackend(std::string name, ContextFactory factory, std::shared_ptr<LibraryContext> first,
                 base::Clock& clock, base::Logger log);

 private:
  base::Result<std::shared_ptr<LibraryContext>> newContext();
  base::Error renew();
  // listOnce runs one enumeration pass on ctx and converts it.
  base::Result<std::array<std::vector<Info>, 2>> listOnce(LibraryContext& ctx);

  std::string name_;
  ContextFactory factory_;
  base::Clock& clock_;
  base::Logger log_;
  std::shared_ptr<LibraryContext> cur_;  // null once closed
  bool closed_ = false;
  std::array<std::vector<Info>, 2> lists_;  // 0 capture, 1 playback
  std::array<bool, 2> unserved_{false, false};
  base::MonoTime listedAt_{};
};

// Infos converts one enumeration pass: monitor sources (capture ids ending
// in ".monitor") are left out when hideMonitors is set; names are cut to
// kMaxDeviceName bytes at a character boundary; ids longer than 256 bytes
// and entries beyond kMaxDevices are skipped.
std::array<std::vector<Info>, 2> Infos(const std::vector<RawDevice>& raw, bool hideMonitors);

}  // namespace voxharbor::audio::device

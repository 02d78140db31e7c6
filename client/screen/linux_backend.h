// LinuxBackend: screen capture on Linux, through the desktop portal on
// Wayland and through the X server under X11, encoded by the first H.264
// encoder that works here.
//
//   auto b = screen::NewLinuxBackend();            // probes GStreamer (and the portal)
//   if (!b.ok()) return screen::Unsupported(b.error());
//   auto s = (*b)->StartContext(ctx, "x11:win:1a00007", opts);
//
// Encoders are tried in table order, those that failed on this system
// last. Each must pass a short self-test once per process (the result is
// kept), then its real pipeline must not end before its first frame
// (3 s without one still counts as started). A shared X11 window is
// checked every 200 ms and a portal session followed, so that the stream
// ends with kErrWindowClosed or kErrDesktopEnded (both unwrap to
// kErrSourceEnded).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "client/screen/backend.h"
#include "client/screen/gst_stream.h"
#include "client/screen/pipeline.h"
#include "client/screen/tokens.h"

namespace voxharbor::screen {

// kEncoderEnv names the one encoder element to use.
inline constexpr const char* kEncoderEnv = "VOXHARBOR_SCREEN_ENCODER";
// kPickerName: the Wayland entry that opens the desktop's dialog.
inline constexpr std::string_view kPickerName = "Monitor oder Fenster w\u00e4hlen\u2026";

// LinuxDeps: what the back end takes from the system; tests replace parts.
struct LinuxDeps {
  Getenv env = SystemGetenv;
  std::function<bool(const std::string&)> have = GstHave;
  std::function<base::Error()> init = GstInit;
  const std::vector<EncoderSpec>* table = &EncoderTable();
  // newStream makes a capture or self-test stream (NewGstStream).
  std::function<base::Result<GstStreamPtr>(const std::string& desc,
                                           const std::vector<EncProp>& props, int fps,
                                           base::Logger log, const EncoderSpec& enc, Info info)>
      newStream;
  const GssAPI* gss = &RealGss();  // the X11 window guard
  base::Logger log = base::DefaultLogger();
  base::Duration firstFrameWait = std::chrono::seconds(3);
  base::Duration selfTestWait = std::chrono::seconds(5);
  base::Duration watchEvery = std::chrono::milliseconds(200);
  std::string tokenPath;  // "" = TokenFilePath(env)
  std::string display;    // X11 display, "" = DISPLAY
};

class LinuxBackend final : public Backend, public ContextStarter, public Forgetter {
 public:
  explicit LinuxBackend(LinuxDeps deps, bool wayland);

  std::string Name() override { return wayland_ ? "linux-portal" : "linux-x11"; }
  base::Result<std::vector<Source>> Sources(bool thumbnails) override;
  base::Result<StreamPtr> Start(const std::string& sourceID, const Options& opts) override;
  base::Result<StreamPtr> StartContext(const base::ContextPtr& ctx, const std::string& sourceID,
                                       const Options& opts) override;
  base::Error Forget(const std::string& sourceID) override;

  // Probe checks GStreamer and its elements once; every call gives the
  // first outcome.
  base::Error Probe();
  // Candidates: the usable encoders, those known to fail here last.
  std::vector<EncoderSpec> Candidates();
  bool Wayland() const { return wayland_; }

 private:
  base::Result<std::vector<Source>> portalSources();
  base::Result<std::vector<Source>> x11Sources(bool thumbnails);
  base::Result<StreamPtr> startPortal(const base::ContextPtr& ctx, const std::string& id,
                                      const Options& opts);
  base::Result<StreamPtr> startX11(const std::string& id, const Options& opts);
  base::Result<GstStreamPtr> startPipeline(const Options& opts, const CaptureSrc& src);
  base::Error encoderWorks(int w, int h, int fps, int kbps, const EncoderSpec& row);
  // watchWindow ends s with kErrWindowClosed when the window goes away;
  // it stops when s ends.
  static void watchWindow(const std::string& display, base::Duration every, GstStreamPtr s,
                          uint32_t xid);

  LinuxDeps deps_;
  const bool wayland_;
  TokenStore tokens_;

  std::mutex mu_;  // all below
  std::set<std::string> badEnc_;
  std::map<std::string, base::Error> encOK_;
  bool probed_ = false;
  base::Error probeErr_;
  std::vector<EncoderSpec> enc_;
  std::string convert_;
};

// IsWaylandSession: WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland" in
// any case.
bool IsWaylandSession(const Getenv& env);

// NewLinuxBackend builds and probes the back end for this session.
base::Result<std::shared_ptr<LinuxBackend>> NewLinuxBackend(LinuxDeps deps = {});

// WaitFirst waits for the first AU of s, its end, or the limit: whether a
// frame came, and the stream's end error when it ended without one.
std::pair<bool, base::Error> WaitFirst(GstStream& s, base::Duration limit);

}  // namespace voxharbor::screen

/*
 * Lists what can be shared on a Linux desktop and turns a chosen source ID into a running H.264
 * capture stream. The session type, fixed at construction, picks the path: Wayland goes through
 * the portal and PipeWire, anything else through X11. Both paths fill a CaptureSrc and meet in
 * startPipeline, which tries encoders in turn until one gives a working stream. Probe must have
 * succeeded first, since it fills the encoder list the starts rely on; Sources and StartContext
 * call it themselves. The mutex mu_ guards the probe result and what has been learned about
 * encoders, and is not held while a pipeline runs.
 */
#include "client/screen/linux_backend.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include "base/format.h"
#include "base/text.h"
#include "client/screen/portal.h"
#include "client/screen/x11.h"

namespace voxharbor::screen {

namespace {

using namespace std::chrono_literals;

// A source ID is one of these prefixes plus a token key, a monitor name or a window number in hex.
// The listing builds the IDs and the start functions cut the prefix off again, so both sides must
// change together.
constexpr std::string_view kPortalPrefix = "portal:";
constexpr std::string_view kMonPrefix = "x11:mon:";
constexpr std::string_view kWinPrefix = "x11:win:";

base::Error unknownSource(const std::string& id) {
  return base::NewError("screen: unknown source " + base::Quote(id));
}

// A string shorter than the prefix gives a shorter substr and so compares unequal; no length check
// is needed.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// wrapNotSupported: "%w: <text>" around kErrNotSupported.
base::Error wrapNotSupported(const std::string& text) {
  return base::WrapText(kErrNotSupported.Message() + ": " + text, kErrNotSupported);
}

}  // namespace

// Either variable is enough. X11 programs can run inside a Wayland session, where DISPLAY is set
// too, so DISPLAY alone can't tell the two apart.
bool IsWaylandSession(const Getenv& env) {
  return !env("WAYLAND_DISPLAY").empty() || base::EqualFold(env("XDG_SESSION_TYPE"), "wayland");
}

// Three outcomes: {true, none} when a frame came, {false, error} when the stream ended first, and
// {false, none} when the limit passed with the stream still running. Callers must treat the last
// one on their own terms.
std::pair<bool, base::Error> WaitFirst(GstStream& s, base::Duration limit) {
  int which = base::SelectFor({&s.First(), &s.Done()}, limit);
  if (which == 0) return {true, {}};
  if (which == 1) {
    // Both signals may be closed by the time the wait returns, and Done may be the one reported. A
    // stream that gave a frame and then ended still counts as having given one.
    if (s.First().IsClosed()) return {true, {}};
    return {false, s.EndErr()};
  }
  return {false, {}};
}

LinuxBackend::LinuxBackend(LinuxDeps deps, bool wayland)
    : deps_(std::move(deps)),
      wayland_(wayland),
      tokens_(deps_.tokenPath.empty() ? TokenFilePath(deps_.env) : deps_.tokenPath) {
  // Fills in the real pipeline factory unless the caller supplied one. The lambda copies the api
  // pointer rather than capturing this, so it doesn't depend on the backend's address.
  if (!deps_.newStream) {
    const GssAPI* api = deps_.gss;
    deps_.newStream = [api](const std::string& desc, const std::vector<EncProp>& props, int fps,
                            base::Logger log, const EncoderSpec& enc, Info info) {
      return NewGstStream(desc, props, fps, std::move(log), enc, std::move(info), api);
    };
  }
}

// Fails early when there is no session, when GStreamer lacks something, or when the portal reports
// an error, so a returned backend has already been probed.
base::Result<std::shared_ptr<LinuxBackend>> NewLinuxBackend(LinuxDeps deps) {
  bool wayland = IsWaylandSession(deps.env);
  if (!wayland && deps.env("DISPLAY").empty()) {
    return wrapNotSupported("no Wayland or X11 session");
  }
  auto b = std::make_shared<LinuxBackend>(std::move(deps), wayland);
  if (auto err = b->Probe(); err) return err;
  if (wayland) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 5s);
    auto caps = ProbePortal(ctx);
    cancel();
    // A portal that is merely slow to answer within 5 s doesn't stop construction; portalSources
    // asks again with a longer limit. Any other portal error is final.
    if (!caps.ok() && !base::Is(caps.error(), base::kErrDeadlineExceeded)) return caps.error();
  }
  return b;
}

// Runs its checks once and keeps the outcome, failure included: elements installed later are not
// noticed by this object. The lock is held throughout, so a second caller waits for the finished
// result instead of seeing half-filled lists.
base::Error LinuxBackend::Probe() {
  std::lock_guard lk(mu_);
  if (probed_) return probeErr_;
  probed_ = true;
  if (auto err = deps_.init(); err) {
    probeErr_ = err;
    return err;
  }
  // Gathers every absent element before failing, so the user gets one message with the whole list.
  std::vector<std::string> missing;
  for (const char* e : {wayland_ ? "pipewiresrc" : "ximagesrc", "h264parse", "appsink", "queue",
                        "videotestsrc"}) {
    if (!deps_.have(e)) missing.push_back(e);
  }
  // The combined element is preferred. Without it convert_ keeps its initial value, and both
  // separate elements have to exist.
  if (deps_.have("videoconvertscale")) {
    convert_ = "videoconvertscale";
  } else if (!deps_.have("videoconvert") || !deps_.have("videoscale")) {
    missing.push_back("videoconvert");
  }
  const std::string want = deps_.env(kEncoderEnv);
  for (const EncoderSpec& row : *deps_.table) {
    // A factory named in the environment must match exactly and excludes all other rows. If it
    // isn't installed, enc_ stays empty and the probe fails rather than falling back to another
    // encoder.
    if (!want.empty() && want != row.factory) continue;
    if (deps_.have(row.factory)) enc_.push_back(row);
  }
  if (enc_.empty()) missing.push_back("an H.264 encoder (x264enc, openh264enc, vah264enc, nvh264enc, ...)");
  if (!missing.empty()) {
    std::string list;
    for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
    probeErr_ = wrapNotSupported("GStreamer elements missing: " + list +
                                 " (install gstreamer1.0-pipewire, gstreamer1.0-plugins-good, "
                                 "-bad and -ugly)");
    return probeErr_;
  }
  std::string names;
  for (const auto& e : enc_) names += (names.empty() ? "" : ",") + e.factory;
  deps_.log.Info("screen: gstreamer ready",
                 {{"encoders", names}, {"source", wayland_ ? "pipewiresrc" : "ximagesrc"}});
  return {};
}

// Encoders that failed in a real capture move to the end but are not removed, so they still serve
// as a last resort. Within both groups the table's order holds: with a, b, c and a marked bad, the
// result is b, c, a. Takes mu_ itself, so don't call it with the lock held.
std::vector<EncoderSpec> LinuxBackend::Candidates() {
  std::lock_guard lk(mu_);
  std::vector<EncoderSpec> out;
  for (const auto& e : enc_) {
    if (!badEnc_.count(e.factory)) out.push_back(e);
  }
  for (const auto& e : enc_) {
    if (badEnc_.count(e.factory)) out.push_back(e);
  }
  return out;
}

// Only remembered portal sources have anything to forget; for other IDs this succeeds without
// doing anything.
base::Error LinuxBackend::Forget(const std::string& sourceID) {
  if (!startsWith(sourceID, kPortalPrefix)) return {};
  return tokens_.Remove(std::string_view(sourceID).substr(kPortalPrefix.size()));
}

// ---- sources ----

base::Result<std::vector<Source>> LinuxBackend::Sources(bool thumbnails) {
  if (auto err = Probe(); err) return err;
  return wayland_ ? portalSources() : x11Sources(thumbnails);
}

base::Result<std::vector<Source>> LinuxBackend::portalSources() {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 10s);
  auto caps = ProbePortal(ctx);
  cancel();
  if (!caps.ok()) return caps.error();
  std::vector<Source> out;
  // The picker entry comes first and is there even with no remembered sources. Its ID has no
  // colon, which is how startPortal tells a new choice from a remembered one.
  Source picker;
  picker.ID = "portal";
  picker.Kind = std::string(kKindPortal);
  picker.Name = std::string(kPickerName);
  out.push_back(picker);
  std::map<std::string, int> seen;
  for (const TokenEntry& e : tokens_.List()) {
    Source s;
    s.ID = std::string(kPortalPrefix) + e.key;
    s.Kind = e.kind == kKindWindow ? std::string(kKindWindow) : std::string(kKindMonitor);
    s.W = e.w;
    s.H = e.h;
    std::string name = e.label.empty() ? PortalLabel(s.Kind, e.w, e.h) : e.label;
    // Equal names are numbered from the second on: two entries named "Screen" are listed as
    // "Screen" and "Screen (2)". Only the shown name changes, never the ID.
    int n = ++seen[name];
    s.Name = n > 1 ? name + " (" + std::to_string(n) + ")" : name;
    out.push_back(std::move(s));
  }
  return out;
}

base::Result<std::vector<Source>> LinuxBackend::x11Sources(bool thumbnails) {
  auto x = X11Conn::Open(deps_.display);
  if (!x.ok()) {
    // The joined cause lets callers match either kErrNotSupported or the X11 error itself.
    return base::WrapText(kErrNotSupported.Message() + ": " + x.error().Message(),
                          base::Join({kErrNotSupported, x.error()}));
  }
  std::vector<Source> out;
  auto mons = (*x)->Monitors();
  // The primary monitor leads, the rest follow from left to right. With the primary at x=1920 and
  // others at 0 and 3840, the order is 1920, 0, 3840.
  std::stable_sort(mons.begin(), mons.end(), [](const X11Monitor& a, const X11Monitor& b) {
    if (a.primary != b.primary) return a.primary;
    return a.x < b.x;
  });
  for (const auto& m : mons) {
    Source s;
    s.ID = std::string(kMonPrefix) + m.name;
    s.Kind = std::string(kKindMonitor);
    s.Name = m.label;
    s.W = m.w;
    s.H = m.h;
    s.FPS = m.fps;
    s.Primary = m.primary;
    if (thumbnails) s.Thumb = (*x)->MonitorThumb(m);
    out.push_back(std::move(s));
  }
  for (const auto& w : (*x)->Windows(getpid())) {
    Source s;
    // A 32-bit number needs at most 8 hex digits plus the terminator, so 16 bytes suffice.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", w.xid);
    s.ID = std::string(kWinPrefix) + hex;
    s.Kind = std::string(kKindWindow);
    s.Name = w.title;
    s.App = w.app;
    s.W = w.w;
    s.H = w.h;
    if (thumbnails) s.Thumb = (*x)->WindowThumb(w);
    out.push_back(std::move(s));
  }
  return out;
}

// ---- starts ----

base::Result<StreamPtr> LinuxBackend::Start(const std::string& sourceID, const Options& opts) {
  // The limit is in minutes because a portal start may wait for the user to answer a dialog.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::minutes(5));
  auto r = StartContext(ctx, sourceID, opts);
  cancel();
  return r;
}

// The ID must fit the session: an X11 ID under Wayland, or a portal ID under X11, is an unknown
// source. The context only bounds the portal path; startX11 doesn't take it.
base::Result<StreamPtr> LinuxBackend::StartContext(const base::ContextPtr& ctx,
                                                   const std::string& sourceID,
                                                   const Options& opts) {
  if (auto err = Probe(); err) return err;
  const bool portal = sourceID == "portal" || startsWith(sourceID, kPortalPrefix);
  const bool x11 = startsWith(sourceID, kMonPrefix) || startsWith(sourceID, kWinPrefix);
  if (wayland_ && portal) return startPortal(ctx, sourceID, opts);
  if (!wayland_ && x11) return startX11(sourceID, opts);
  return unknownSource(sourceID);
}

// The order is: open the session, select, store the new token, open the PipeWire remote, start the
// pipeline. Until SetRelease is called, each failing step has to close by hand what was opened
// before it.
base::Result<StreamPtr> LinuxBackend::startPortal(const base::ContextPtr& ctx,
                                                  const std::string& id, const Options& opts) {
  std::optional<TokenEntry> remembered;
  if (startsWith(id, kPortalPrefix)) {
    remembered = tokens_.Get(std::string_view(id).substr(kPortalPrefix.size()));
    if (!remembered) return unknownSource(id);
  }
  auto session = PortalSession::Open(ctx);
  if (!session.ok()) return session.error();
  std::shared_ptr<PortalSession> ps(std::move(*session));
  auto started = ps->SelectAndStart(ctx, remembered ? remembered->token : "", opts.Cursor);
  if (!started.ok()) {
    ps->Close();
    // A cancelled or refused restore drops the remembered entry. Other errors, such as a timeout,
    // keep it for another try.
    if (remembered &&
        (base::Is(started.error(), kErrCanceled) || base::Is(started.error(), kErrPortalRefused))) {
      base::IgnoreError(tokens_.Remove(remembered->key));
    }
    return started.error();
  }
  auto& [newToken, st] = *started;
  const std::string label = PortalLabel(st.kind, st.w, st.h);
  // Saved before the pipeline starts, so a later failure doesn't lose the new token. Reusing the
  // old key keeps the source's ID stable across restarts. Failing to save is only logged, as the
  // share itself can go on.
  if (!newToken.empty()) {
    TokenEntry e;
    e.key = remembered ? remembered->key : "";
    e.token = newToken;
    e.kind = st.kind;
    e.label = label;
    e.w = st.w;
    e.h = st.h;
    e.x = st.x;
    e.y = st.y;
    e.hasPos = st.hasPos;
    e.used = TokenTime::Now();
    if (auto put = tokens_.Put(e); !put.ok()) {
      deps_.log.Warn("screen: restore token not saved", {{"err", put.error()}});
    }
  } else if (remembered) {
    // The portal gave no replacement for the token just used, so the remembered entry is removed.
    base::IgnoreError(tokens_.Remove(remembered->key));
  }
  auto fd = ps->OpenRemote(ctx);
  if (!fd.ok()) {
    ps->Close();
    return fd.error();
  }
  CaptureSrc src;
  src.pipewire = true;
  src.fd = *fd;
  src.node = st.node;
  src.serial = st.serial;
  src.srcW = st.w;
  src.srcH = st.h;
  src.cursor = opts.Cursor;
  auto s = startPipeline(opts, src);
  if (!s.ok()) {
    ps->Close();
    ::close(*fd);
    return s.error();
  }
  GstStreamPtr stream = *s;
  const int pwfd = *fd;
  // From here the stream owns the session and the descriptor: both are closed when it ends, or
  // right now if it already has. They must stay open while the pipeline reads from them.
  stream->SetRelease([ps, pwfd] {
    ps->Close();
    ::close(pwfd);
  });
  stream->SetSource(label, st.kind);
  // Ends the stream when the desktop closes the session. If the stream ends first, its release
  // closes the session too and Select may report either; Fail has no effect then. The thread holds
  // shared pointers only, not the backend.
  std::thread([stream, ps] {
    if (base::Select({&stream->Done(), &ps->Closed()}) == 1) stream->Fail(kErrDesktopEnded);
  }).detach();
  deps_.log.Info("screen: portal share started", {{"kind", st.kind},
                                                  {"w", st.w},
                                                  {"h", st.h},
                                                  {"node", st.node},
                                                  {"remembered", remembered.has_value()},
                                                  {"persist", !newToken.empty()}});
  return StreamPtr(stream);
}

// Looks the source up afresh instead of trusting the listing, so a monitor that has moved is
// captured at its present place, and one that has gone gives kErrSourceGone.
base::Result<StreamPtr> LinuxBackend::startX11(const std::string& id, const Options& opts) {
  auto x = X11Conn::Open(deps_.display);
  if (!x.ok()) return x.error();
  CaptureSrc src;
  src.cursor = opts.Cursor;
  if (startsWith(id, kMonPrefix)) {
    const std::string name = id.substr(kMonPrefix.size());
    std::optional<X11Monitor> mon;
    for (const auto& m : (*x)->Monitors()) {
      if (m.name == name) {
        mon = m;
        break;
      }
    }
    x->reset();
    if (!mon) {
      return base::WrapText(kErrSourceGone.Message() + ": monitor " + base::Quote(name),
                            kErrSourceGone);
    }
    src.x = mon->x;
    src.y = mon->y;
    src.w = src.srcW = mon->w;
    src.h = src.srcH = mon->h;
    src.fps = mon->fps;
    auto s = startPipeline(opts, src);
    if (!s.ok()) return s.error();
    return StreamPtr(*s);
  }
  const std::string digits = id.substr(kWinPrefix.size());
  uint32_t xid = 0;
  // The whole text must be a nonzero 32-bit hex number. "2a00007" passes; "0x12" stops at the x,
  // "12g" leaves a rest, and "100000000" is out of range, so all three are unknown sources.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), xid, 16);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || xid == 0 ||
      digits[0] == '+' || digits[0] == '-') {
    return unknownSource(id);
  }
  auto size = (*x)->Window(xid);
  x->reset();
  if (!size.ok()) return size.error();
  src.xid = xid;
  src.w = src.srcW = size->first;
  src.h = src.srcH = size->second;
  // The guard is optional: capture goes on if it can't be had. When taken it is given back once,
  // either below when the start fails or by the stream's release.
  const bool guarded = deps_.gss->x11_guard(xid) == 0;
  auto s = startPipeline(opts, src);
  if (!s.ok()) {
    if (guarded) deps_.gss->x11_unguard(xid);
    return s.error();
  }
  GstStreamPtr stream = *s;
  if (guarded) {
    const GssAPI* gss = deps_.gss;
    stream->SetRelease([gss, xid] { gss->x11_unguard(xid); });
  }
  std::thread([display = deps_.display, every = deps_.watchEvery, stream, xid] {
    watchWindow(display, every, stream, xid);
  }).detach();
  return StreamPtr(stream);
}

// Polls on its own thread over its own X11 connection until the stream ends or the window is gone.
// If the connection can't be opened, the stream simply runs unwatched.
void LinuxBackend::watchWindow(const std::string& display, base::Duration every, GstStreamPtr s,
                               uint32_t xid) {
  auto x = X11Conn::Open(display);
  if (!x.ok()) return;
  while (!s->Done().WaitFor(every)) {
    if (!(*x)->Exists(xid)) {
      s->Fail(kErrWindowClosed);
      return;
    }
  }
}

// Settles rate, size and bitrate once, then tries each candidate with a short self-test before the
// real source. The first stream that hasn't failed wins; if none does, the last error is returned.
base::Result<GstStreamPtr> LinuxBackend::startPipeline(const Options& opts, const CaptureSrc& src) {
  const int fps = ChooseFps(opts.FPS, src.fps);
  auto [w, h] = FitEven(src.srcW, src.srcH, opts.MaxW, opts.MaxH);
  const int kbps = ChooseKbps(opts.Kbps, w, h, fps);
  const int threads = ConverterThreads();
  auto [tw, th] = SelfTestSize(w, h);
  std::string convert;
  {
    std::lock_guard lk(mu_);
    convert = convert_;
  }
  base::Error last;
  std::vector<std::string> failed;
  auto cands = Candidates();
  if (cands.empty()) return base::NewError("no H.264 encoder");
  for (const EncoderSpec& row : cands) {
    if (auto err = encoderWorks(tw, th, fps, kbps, row); err) {
      last = err;
      continue;
    }
    auto desc = PipelineDesc(row, src, w, h, fps, threads, convert);
    base::Error fail;
    GstStreamPtr stream;
    if (!desc.ok()) {
      fail = desc.error();
    } else {
      Info info;
      info.W = w;
      info.H = h;
      info.FPS = fps;
      info.Kbps = kbps;
      info.Encoder = "gst:" + row.factory;
      info.HW = row.hw;
      // The rate is passed only for PipeWire sources, where it turns on the stream's rate limiter;
      // 0 leaves it out for X11.
      auto s = deps_.newStream(*desc, row.props(kbps, fps, GopFrames(fps)), src.pipewire ? fps : 0,
                               deps_.log, row, info);
      if (!s.ok()) {
        fail = s.error();
      } else {
        // Only an ended stream is a failure here. Running out of time without a frame gives no
        // error, and the stream is kept.
        auto [frame, err] = WaitFirst(**s, deps_.firstFrameWait);
        if (err) {
          fail = err;
        } else {
          stream = *s;
          (void)frame;
        }
      }
    }
    if (!stream) {
      deps_.log.Info("screen: encoder failed", {{"enc", row.factory}, {"err", fail}});
      failed.push_back(row.factory);
      last = fail;
      continue;
    }
    {
      // Failures are recorded only once another encoder has worked on the same source. If all of
      // them fail, the source may be to blame, and no encoder is demoted.
      std::lock_guard lk(mu_);
      for (const auto& f : failed) badEnc_.insert(f);
    }
    deps_.log.Info("screen: capture started", {{"enc", row.factory},
                                               {"hw", row.hw},
                                               {"w", w},
                                               {"h", h},
                                               {"fps", fps},
                                               {"kbps", kbps}});
    return stream;
  }
  return last;
}

// Runs the encoder on a test pattern and remembers the outcome by factory name, so later starts
// skip the test even at another size or rate. The lock is dropped during the test; two starts at
// once may both run it, and the later result stays.
base::Error LinuxBackend::encoderWorks(int w, int h, int fps, int kbps, const EncoderSpec& row) {
  {
    std::lock_guard lk(mu_);
    if (auto it = encOK_.find(row.factory); it != encOK_.end()) return it->second;
  }
  base::Error result;
  const int rate = std::max(fps, 1);
  auto desc = TestPatternDesc(row.format, w, h, rate, row.factory);
  if (!desc.ok()) {
    result = desc.error();
  } else {
    auto s = deps_.newStream(*desc, row.props(kbps, rate, GopFrames(rate)), 0, deps_.log, row,
                             Info{});
    if (!s.ok()) {
      result = s.error();
    } else {
      auto [frame, err] = WaitFirst(**s, deps_.selfTestWait);
      // Unlike a real source, the test pattern should deliver at once, so a timeout counts as
      // failure. The stream is closed whatever the outcome, because its tasks keep it alive until
      // it ends.
      if (!frame) result = err ? err : base::NewError("screen: no frame from the encoder test");
      (*s)->Close();
    }
  }
  std::lock_guard lk(mu_);
  encOK_[row.factory] = result;
  if (result) deps_.log.Info("screen: encoder unusable", {{"enc", row.factory}, {"err", result}});
  return result;
}

}  // namespace voxharbor::screen

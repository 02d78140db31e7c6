/*
 * Turns share requests, stream facts and server texts into capture options, publish records,
 * durations, screen keys, error codes and notifications. The functions work on their arguments,
 * keep no state between calls and take no lock. A share passes through them in order:
 * ScreenOptions before the capture starts, PublishRequest once the stream reports its facts, then
 * one duration per access unit. ShareErrorCode and ErrorDetail reduce an error to the code and
 * text that ShareErrorNote takes.
 */
#include "client/core/screen/screen_rules.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "base/text.h"
#include "client/core/config/settings.h"

namespace voxharbor::core {

namespace {

using namespace std::chrono_literals;

// All three arguments share one type, so callers that mix int, int64_t or duration units name T
// explicitly. If lo exceeds hi, hi wins.
template <class T>
T clampTo(T v, T lo, T hi) {
  return std::min(std::max(v, lo), hi);
}

// The result refers into the table from ScreenPresets(), which has to outlive it. The table must
// hold "auto", since at() throws without it.
const ScreenPreset& presetOf(const ScreenShareRequest& req, const ScreenSettings& st) {
  const auto& table = ScreenPresets();
  if (auto it = table.find(req.Preset); it != table.end()) return it->second;
  if (auto it = table.find(st.Preset); it != table.end()) return it->second;
  return table.at("auto");
}

constexpr std::string_view kDash = " \u2013 ";

}  // namespace

screen::Options ScreenOptions(const ScreenShareRequest& req, const proto::ScreenLimits& limits,
                              const ScreenSettings& settings) {
  const ScreenPreset& p = presetOf(req, settings);
  screen::Options o;
  o.MaxW = p.Width;
  o.MaxH = p.Height;
  // A rate below 1 counts as unset. A requested 500 becomes 360, while the settings' rate is taken
  // uncapped.
  if (req.Fps >= 1) {
    o.FPS = std::min(req.Fps, kMaxRequestFps);
  } else if (settings.Fps >= 1) {
    o.FPS = settings.Fps;
  } else {
    o.FPS = p.Fps;
  }
  int64_t kbps = settings.Kbps;
  // A requested 50 is raised to 100; a value from the settings skips this clamp.
  if (req.Kbps > 0) kbps = clampTo(req.Kbps, kMinKbps, kMaxKbps);
  // Applied last so that the server's limit beats both sources: under 4000, an automatic 0 and a
  // requested 8000 both become 4000. A limit below kMinKbps holds as well.
  if (limits.MaxKbps > 0 && (kbps == 0 || kbps > limits.MaxKbps)) kbps = limits.MaxKbps;
  o.Kbps = static_cast<int>(std::min<int64_t>(kbps, INT32_MAX));
  o.Cursor = req.Cursor;
  return o;
}

proto::ScreenPublish PublishRequest(uint32_t local, const std::string& kind, const std::string& name,
                                    const screen::Info& info, const screen::Options& opts,
                                    int64_t maxKbps) {
  proto::ScreenPublish p;
  p.Local = local;
  p.Kind = kind;
  p.Name = name;
  p.W = clampTo<int64_t>(info.W, kMinPublishSide, kMaxScreenSide);
  p.H = clampTo<int64_t>(info.H, kMinPublishSide, kMaxScreenSide);
  // The rate the stream reports beats the one asked for: info 0 with options 24 gives 24, and 0 in
  // both gives 30.
  int64_t fps = info.FPS > 0 ? info.FPS : opts.FPS;
  if (fps < 1) fps = kDefaultPublishFps;
  p.FPS = std::min<int64_t>(fps, kMaxRequestFps);
  int64_t kbps = std::max(info.Kbps, 0);
  // Unlike in ScreenOptions, a bitrate of 0 stays 0 under a limit.
  if (maxKbps > 0 && maxKbps < kbps) kbps = maxKbps;
  p.Kbps = kbps;
  return p;
}

base::Duration FirstAUDuration(int fps) {
  // Converting to nanoseconds before dividing keeps the fraction: 30 fps gives 33333333 ns, where
  // whole seconds would give 0. The max avoids a division by zero.
  return std::chrono::duration_cast<base::Duration>(std::chrono::nanoseconds(1s) / std::max(fps, 1));
}

// A PTS that stands still or runs backwards gives 1 ms, so the result stays positive.
base::Duration NextAUDuration(base::Duration pts, base::Duration prevPTS) {
  return clampTo<base::Duration>(pts - prevPTS, 1ms, 1s);
}

std::map<uint32_t, std::string> ScreenKeys(const std::map<uint32_t, proto::ScreenSource>& screens,
                                           const std::map<uint32_t, proto::User>& users) {
  // Groups by base key in byte order; ids ascending within (the map is
  // ordered by id already).
  std::map<std::string, std::vector<uint32_t>> groups;
  for (const auto& [id, s] : screens) {
    auto u = users.find(s.Session);
    std::string base = (u != users.end() ? u->second.UID : std::string()) + ":" + s.Name;
    groups[std::move(base)].push_back(id);
  }
  std::map<uint32_t, std::string> keys;
  std::set<std::string> taken;
  // Plain base keys are handed out before any suffix. If one user has "name" under ids 4 and 7 and
  // "name#2" under id 9, then 4 and 9 keep their texts here, and the second pass finds "#2" taken
  // and gives 7 "#3". No group is empty, so front() is valid.
  for (const auto& [base, ids] : groups) {
    keys[ids.front()] = base;
    taken.insert(base);
  }
  for (const auto& [base, ids] : groups) {
    uint64_t n = 2;
    for (std::size_t i = 1; i < ids.size(); ++i) {
      std::string k;
      for (;; ++n) {
        k = base + "#" + std::to_string(n);
        if (!taken.count(k)) break;
      }
      keys[ids[i]] = k;
      taken.insert(k);
      ++n;
    }
  }
  return keys;
}

std::string ErrorDetail(const base::Error& err) {
  if (!err) return {};
  std::string_view t;
  std::string text = err.Message();
  t = text;
  static constexpr std::string_view kPrefixes[] = {"screen: ", "rtc: ", "signal: ", "core: "};
  // Passes repeat until one removes nothing, because prefixes may come in any order: "rtc: signal:
  // core: screen: y" loses three in the first pass and "screen: " in the second.
  for (bool removed = true; removed;) {
    removed = false;
    for (std::string_view p : kPrefixes) {
      if (t.substr(0, p.size()) == p) {
        t.remove_prefix(p.size());
        removed = true;
      }
    }
  }
  return std::string(t);
}

std::string ShareErrorCode(const base::Error& err) {
  return base::Is(err, screen::kErrSourceGone) ? kCodeSourceGone : kCodeCapture;
}

std::string ShareFallbackName(const std::string& kind) {
  return kind == proto::kSourceWindow ? "App" : "Monitor";
}

std::pair<std::string, std::string> RemovalFailure(const std::string& reason) {
  if (reason == kCodeNoMedia) return {kCodeNoMedia, "no video reached the server"};
  if (reason == kCodeUpstreamLost) return {kCodeUpstreamLost, "the video connection to the server broke"};
  // Any other reason is free text, so it is cleaned and cut to 32 characters before it goes into
  // the sentence.
  const std::string r = base::CleanText(reason, kEndReasonChars);
  if (r.empty()) return {kCodeServerEnded, "ended by the server"};
  return {kCodeServerEnded, "ended by the server (" + r + ")"};
}

Notification ShareErrorNote(const std::string& name, const std::string& kind, bool wasLive,
                            const std::string& code, const std::string& detail) {
  // The fallback name reaches both title and params, whereas SourceEndedNote passes an empty name
  // on.
  const std::string shown = name.empty() ? ShareFallbackName(kind) : name;
  Notification n;
  n.Kind = "error";
  n.Code = "screen_error";
  n.Level = "error";
  n.Title = wasLive ? "Screen sharing stopped" + std::string(kDash) + shown
                    : "Couldn't start sharing " + shown;
  n.Body = detail;
  n.Params = {{"detail", detail},
              {"name", shown},
              {"code", code},
              {"phase", wasLive ? "live" : "start"},
              {"kind", kind}};
  return n;
}

Notification SourceEndedNote(const std::string& name, const std::string& kind,
                             const std::string& detail) {
  Notification n;
  n.Kind = "info";
  n.Code = "screen_ended";
  n.Level = "info";
  n.Title = kind == proto::kSourceWindow ? "Window closed" + std::string(kDash) + "sharing stopped"
                                         : "Monitor disconnected" + std::string(kDash) + "sharing stopped";
  n.Body = name;
  n.Params = {{"reason", "source"}, {"name", name}, {"kind", kind}, {"detail", detail}};
  return n;
}

Notification ConnectionLostNote(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& s : names) {
    // The test is on the text so far, so leading empty names add no comma, though the count
    // includes them.
    if (!joined.empty()) joined += ", ";
    joined += s;
  }
  Notification n;
  n.Kind = "info";
  n.Code = "screen_ended";
  n.Level = "warn";
  n.Title = "Connection lost" + std::string(kDash) + "sharing stopped";
  n.Body = joined;
  n.Params = {{"reason", "connection"}, {"name", joined}, {"count", std::to_string(names.size())}};
  return n;
}

Notification ResumeNote(const std::string& name, const std::string& kind,
                        const ScreenShareRequest& req) {
  Notification n;
  n.Kind = "info";
  n.Code = "screen_resume";
  n.Level = "info";
  n.Title = "Share again?";
  n.Body = name;
  // Params hold strings, so numbers and the flag become text. They are the raw requested values,
  // not what ScreenOptions made of them.
  n.Params = {{"name", name},
              {"kind", kind},
              {"sourceId", req.SourceID},
              {"preset", req.Preset},
              {"fps", std::to_string(req.Fps)},
              {"kbps", std::to_string(req.Kbps)},
              {"cursor", req.Cursor ? "true" : "false"}};
  return n;
}

Notification ScreenStartedNote(const std::string& nick, const proto::ScreenSource& s) {
  Notification n;
  n.Kind = "screen_started";
  n.Code = "screen_started";
  n.Level = "info";
  n.Title = nick + " started sharing";
  n.Body = s.Name;
  n.Session = s.Session;
  n.Params = {{"nick", nick}, {"name", s.Name}, {"id", std::to_string(s.ID)}};
  return n;
}

}  // namespace voxharbor::core

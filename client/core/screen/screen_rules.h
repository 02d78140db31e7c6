// The screen-sharing rules that need no client: capture options from a
// request, the settings and the server's limits; the publish and resize
// records; access-unit durations; stable screen keys; the share error
// codes and detail texts; and the texts of every screen notification. The
// cleaning of screens from the server is the view's
// (session/screen_source.h).
//
//   screen::Options o = ScreenOptions(req, limits, settings.Screen);
//   std::string d = ErrorDetail(err);                 // "screen: rtc: x" -> "x"
//   auto keys = ScreenKeys(view.screens, view.users); // id -> "uid:name#2"
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "client/core/notification.h"
#include "client/core/screen/screen.h"
#include "client/screen/backend.h"
#include "proto/messages.h"

namespace voxharbor::core {

// Bounds of screen data, from the UI and from the server.
inline constexpr std::size_t kMaxSourceIDBytes = 4096;
inline constexpr std::size_t kShareNameChars = 128;
inline constexpr std::size_t kEndReasonChars = 32;  // a share's end reason
inline constexpr std::size_t kMaxScreens = proto::kWelcomeScreens;
inline constexpr std::size_t kMaxWatch = 32;
inline constexpr std::size_t kMaxViewers = proto::kScreenViewers;  // as they are read
inline constexpr int kMaxRequestFps = 360;
inline constexpr int kMinKbps = 100, kMaxKbps = 500000;
inline constexpr int64_t kMaxScreenSide = 16384, kMinPublishSide = 2;
inline constexpr int64_t kMaxScreenFps = 1000;
inline constexpr int kDefaultPublishFps = 30;

// Share error codes.
inline constexpr const char* kCodeCapture = "capture";
inline constexpr const char* kCodeSourceGone = "source_gone";
inline constexpr const char* kCodeNoFrames = "no_frames";
inline constexpr const char* kCodePublish = "publish";
inline constexpr const char* kCodeNegotiation = "negotiation";
inline constexpr const char* kCodeNoMedia = "no_media";
inline constexpr const char* kCodeUpstreamLost = "upstream_lost";
inline constexpr const char* kCodeServerEnded = "server_ended";

// Share statuses.
inline constexpr const char* kShareStarting = "starting";
inline constexpr const char* kShareLive = "live";
inline constexpr const char* kShareError = "error";

// ScreenOptions: the capture options of a share: the preset of the
// request, else the settings', else "auto"; fps of the request (capped at
// 360), else the settings', else the preset's; kbps of the settings
// replaced by the request's (clamped to 100..500000); a server maxKbps
// turns "automatic" and anything above it into the limit.
screen::Options ScreenOptions(const ScreenShareRequest& req, const proto::ScreenLimits& limits,
                              const ScreenSettings& settings);

// PublishRequest: the "screen.publish" record of a share from its stream
// facts: sides clamped to 2..16384, fps from the info, else the options,
// else 30, capped at 360; kbps from the info lowered to maxKbps.
proto::ScreenPublish PublishRequest(uint32_t local, const std::string& kind, const std::string& name,
                                    const screen::Info& info, const screen::Options& opts,
                                    int64_t maxKbps);

// AUDuration: how long an access unit lasts: the first 1 s / fps (1 s
// below 1 fps); later ones the PTS difference clamped to 1 ms..1 s.
base::Duration FirstAUDuration(int fps);
base::Duration NextAUDuration(base::Duration pts, base::Duration prevPTS);

// ScreenKeys: the stable key of every screen: "uid:name" for the lowest id
// of each such base key, then "#n" suffixes that skip taken texts.
std::map<uint32_t, std::string> ScreenKeys(const std::map<uint32_t, proto::ScreenSource>& screens,
                                           const std::map<uint32_t, proto::User>& users);

// ErrorDetail: the error's text without its layers' prefixes ("screen: ",
// "rtc: ", "signal: ", "core: ", repeatedly).
std::string ErrorDetail(const base::Error& err);
// ShareErrorCode: "source_gone" for the back end's kErrSourceGone, else
// "capture".
std::string ShareErrorCode(const base::Error& err);
// ShareFallbackName: "App" for a window, else "Monitor".
std::string ShareFallbackName(const std::string& kind);
// RemovalFailure: the code and detail for the server's removal of an own
// share with reason.
std::pair<std::string, std::string> RemovalFailure(const std::string& reason);

// The notifications.
Notification ShareErrorNote(const std::string& name, const std::string& kind, bool wasLive,
                            const std::string& code, const std::string& detail);
Notification SourceEndedNote(const std::string& name, const std::string& kind,
                             const std::string& detail);
Notification ConnectionLostNote(const std::vector<std::string>& names);
Notification ResumeNote(const std::string& name, const std::string& kind,
                        const ScreenShareRequest& req);
Notification ScreenStartedNote(const std::string& nick, const proto::ScreenSource& s);

}  // namespace voxharbor::core

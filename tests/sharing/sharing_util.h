// Helpers of the screen-sharing tests: a welcome with screen sharing, a
// share request, the screen notices the client emitted, a fake clock
// advanced until something happened, and the rig of a harness with a
// scripted capture back end.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "tests/session/harness.h"
#include "tests/sharing/fake_capture.h"

namespace voxharbor::core {

// ScreenPeer: the screen-sharing component of a client, through
// ClientPeer.
class ScreenPeer {
 public:
  static void CloseScreen(Client& c) { ClientPeer::Screen(c).Close(); }
  // Keyframe: as if the server asked for a keyframe of share id.
  static void Keyframe(Client& c, uint32_t id) { ClientPeer::Screen(c).OnKeyframeRequest(id); }
  static std::vector<WatchEntry> Watch(Client& c) {
    std::lock_guard lk(ClientPeer::Mu(c));
    return ClientPeer::Screen(c).WatchLocked();
  }
};

}  // namespace voxharbor::core

namespace voxharbor::core::testing {

inline proto::Welcome ScreenWelcome(int64_t maxSources = 2, uint32_t session = 5) {
  proto::Welcome w = BasicWelcome(session);
  w.Limits.Screen = proto::ScreenLimits{maxSources, 0};
  w.Features.push_back("screen1");
  return w;
}

inline ScreenShareRequest Req(std::string source) {
  ScreenShareRequest r;
  r.SourceID = std::move(source);
  return r;
}

// ScreenNotes: the "notify" events with a screen code, in order.
inline std::vector<Notification> ScreenNotes(Harness& h) {
  std::vector<Notification> out;
  for (const auto& e : h.emitter->Named("notify")) {
    Notification n;
    EXPECT_FALSE(base::json::Decode(e.payload, n));
    if (n.Code.rfind("screen_", 0) == 0) out.push_back(n);
  }
  return out;
}

// AdvanceUntil moves the fake clock in steps until cond holds (10 s of
// real time at most).
template <class F>
bool AdvanceUntil(base::FakeClock& clock, F cond, base::Duration step = std::chrono::milliseconds(100)) {
  auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    clock.Advance(step);
    std::this_thread::sleep_for(2ms);
  }
  return cond();
}

inline HarnessOptions RigOptions(const std::shared_ptr<FakeCapture>& be, base::FakeClock* clock) {
  HarnessOptions o;
  o.clock = clock;
  o.screen = [be] { return screen::BackendPtr(be); };
  return o;
}

struct SharingRig {
  explicit SharingRig(int64_t maxSources = 2, base::FakeClock* clock = nullptr)
      : maxSources(maxSources), h(RigOptions(be, clock)) {}

  bool Connect() {
    srv = h.Connected(ScreenWelcome(maxSources));
    return srv != nullptr;
  }

  // Live starts a share (the n-th of the test), publishes it as id and
  // has the server announce it; the share's stream has had one unit.
  // Publish starts a share and has the server give it id: the share's local
  // number, or nothing when the share or its request failed.
  std::optional<uint32_t> Publish(const ScreenShareRequest& req, uint32_t id) {
    auto local = h.client->ScreenShare(req);
    EXPECT_TRUE(local.ok());
    if (!local.ok()) return std::nullopt;
    auto pub = srv->NextOf("screen.publish", 10s);
    EXPECT_TRUE(pub);
    if (!pub) return std::nullopt;
    srv->Reply(pub->id, R"({"local":)" + std::to_string(*local) + R"(,"id":)" + std::to_string(id) + "}");
    return *local;
  }

  std::shared_ptr<FakeStream> Live(const ScreenShareRequest& req, uint32_t id, size_t n = 1) {
    auto local = Publish(req, id);
    if (!local) return nullptr;
    auto stream = be->WaitStream(n);
    EXPECT_TRUE(stream);
    if (!stream) return nullptr;
    stream->Push(AU(0ms));
    // The server announces a share once it is published; announced before
    // the client stored its id, it would stay "starting".
    const uint32_t want = *local;
    EXPECT_TRUE(h.WaitState([want, id](const State& st) {
      for (const auto& m : st.MyShares) {
        if (m.Local == want && m.Id == id) return true;
      }
      return false;
    }));
    srv->Event("screen.add", R"({"id":)" + std::to_string(id) +
                                 R"(,"sid":5,"kind":"monitor","name":"x","w":1,"h":1,"fps":1,"viewers":0,"started":1})");
    bool live = h.WaitState([want](const State& st) {
      for (const auto& m : st.MyShares) {
        if (m.Local == want && m.Status == "live") return true;
      }
      return false;
    });
    EXPECT_TRUE(live);
    return live ? stream : nullptr;
  }

  int64_t maxSources;
  std::shared_ptr<FakeCapture> be = std::make_shared<FakeCapture>();
  Harness h;
  SrvSession srv;
};

}  // namespace voxharbor::core::testing

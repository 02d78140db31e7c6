// A scripted capture back end for the core's screen-sharing tests: the
// sources it lists, what each start gives (a FakeStream by default), and
// streams the test feeds with access units and ends at will.
//
//   auto be = std::make_shared<FakeCapture>();
//   be->sources = {Window("x11:win:0x2a", "Editor")};
//   ... ScreenShare ...
//   auto st = be->WaitStream();       // the stream the share started
//   st->Push(KeyAU(1920, 1080));
//   st->End(base::MakeError<screen::SourceEnded>("screen: the shared window was closed"));
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "client/screen/backend.h"

namespace voxharbor::core::testing {

class FakeStream final : public screen::Stream {
 public:
  explicit FakeStream(screen::Info info) : info_(std::move(info)) {}
  void Close() override {
    closes.fetch_add(1);
    frames_.Close();
  }
  base::Error Err() override {
    std::lock_guard lk(mu_);
    return err_;
  }
  base::BoundedQueue<screen::AU>& Frames() override { return frames_; }
  screen::Info Info() override {
    std::lock_guard lk(mu_);
    return info_;
  }
  void RequestKeyframe() override { keyRequests.fetch_add(1); }

  void Push(screen::AU au) { (void)frames_.TryPush(std::move(au)); }
  void SetInfo(screen::Info i) {
    std::lock_guard lk(mu_);
    info_ = std::move(i);
  }
  // End ends the capture with err (none: a clean end).
  void End(base::Error err) {
    {
      std::lock_guard lk(mu_);
      err_ = std::move(err);
    }
    frames_.Close();
  }

  std::atomic<int> closes{0};
  std::atomic<int> keyRequests{0};

 private:
  std::mutex mu_;
  screen::Info info_;
  base::Error err_;
  base::BoundedQueue<screen::AU> frames_{8};
};

class FakeCapture final : public screen::Backend, public screen::ContextStarter {
 public:
  using StartFn = std::function<base::Result<screen::StreamPtr>(const base::ContextPtr&, const std::string&)>;

  std::string Name() override { return "linux-x11"; }
  base::Result<std::vector<screen::Source>> Sources(bool) override {
    std::lock_guard lk(mu_);
    return sources;
  }
  base::Result<screen::StreamPtr> Start(const std::string& id, const screen::Options& o) override {
    return StartContext(base::Background(), id, o);
  }
  base::Result<screen::StreamPtr> StartContext(const base::ContextPtr& ctx, const std::string& id,
                                               const screen::Options& o) override {
    StartFn fn;
    {
      std::lock_guard lk(mu_);
      opts.push_back(o);
      fn = start;
    }
    if (fn) return fn(ctx, id);
    auto st = std::make_shared<FakeStream>(info);
    {
      std::lock_guard lk(mu_);
      streams.push_back(st);
    }
    cv_.notify_all();
    return screen::StreamPtr(st);
  }

  // WaitStream waits (10 s at most) for the n-th stream started (from 1).
  std::shared_ptr<FakeStream> WaitStream(size_t n = 1) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(10), [&] { return streams.size() >= n; });
    return streams.size() >= n ? streams[n - 1] : nullptr;
  }
  std::vector<screen::Options> Opts() {
    std::lock_guard lk(mu_);
    return opts;
  }
  void SetStart(StartFn fn) {
    std::lock_guard lk(mu_);
    start = std::move(fn);
  }

  // Set before use.
  std::vector<screen::Source> sources;
  screen::Info info{1920, 1080, 30, 6000, "gst:x264enc", false, "", ""};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  StartFn start;
  std::vector<screen::Options> opts;
  std::vector<std::shared_ptr<FakeStream>> streams;
};

inline screen::Source Src(std::string id, std::string kind, std::string name) {
  screen::Source s;
  s.ID = std::move(id);
  s.Kind = std::move(kind);
  s.Name = std::move(name);
  return s;
}

// AU: a small access unit (not real H.264: the track only packetizes it).
inline screen::AU AU(std::chrono::milliseconds pts, int w = 1920, int h = 1080, bool key = false) {
  screen::AU au;
  au.Data = {0, 0, 0, 1, static_cast<uint8_t>(key ? 0x65 : 0x41), 0x88, 0x84};
  au.Key = key;
  au.PTS = pts;
  au.W = w;
  au.H = h;
  return au;
}

}  // namespace voxharbor::core::testing

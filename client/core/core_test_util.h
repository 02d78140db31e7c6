// Helpers shared by the core's tests: a scratch configuration folder, a
// recording emitter, a fake hotkey manager, access to the components of
// Client (ClientPeer) and white-box access to its voice and hotkey
// components.
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "client/core/client.h"
#include "client/core/config/records_json.h"

namespace voxharbor::core {

// VoicePeer reaches the voice component's private parts for tests.
class VoicePeer {
 public:
  static AudioStatus AudioSt(VoiceComponent& v) {
    std::lock_guard lk(v.mu_);
    return v.audioSt_;
  }
  static std::shared_ptr<rtc::Peer> Peer(VoiceComponent& v) { return v.peer_.load(); }
  static bool NoteLoss(VoiceComponent& v, double pct) { return v.noteLoss(pct); }
  static int ExpectedLoss(VoiceComponent& v) {
    std::lock_guard lk(v.mu_);
    return VoiceComponent::expectedLossPerc(v.lossEst_);
  }
};

// HotkeyPeer reaches the hotkey component's private parts for tests.
class HotkeyPeer {
 public:
  static bool HasManager(HotkeyControl& h) { return h.hk_ != nullptr; }
};

// ClientPeer: the tests' one way into Client, and the only friend it
// has. It hands out the components the client owns, each then driven
// through its own public or Locked interface; the client lock those
// Locked methods need; and, for the tests of the facade itself, its
// effects runner, task starter and held start-up notices. Every other
// helper of the tests (SessionPeer, ChatPeer, ScreenPeer) is written over
// these.
class ClientPeer {
 public:
  // ---- the components ----
  static Configuration& Config(Client& c) { return *c.config_; }
  static SessionComponent& Session(Client& c) { return *c.session_; }
  static core::Chat& Chat(Client& c) { return *c.chat_; }
  static ScreenSharing& Screen(Client& c) { return *c.screen_; }
  static VoiceComponent& Voice(Client& c) { return *c.voice_; }
  static StatePublisher& Publisher(Client& c) { return *c.state_; }
  static HotkeyControl& Hotkeys(Client& c) { return *c.hotkeys_; }

  // Mu: the client lock, which the components' Locked methods need held.
  static std::mutex& Mu(Client& c) { return c.mu_; }

  // ---- the facade's own parts ----
  static void Run(Client& c, Effects fx) { c.run(std::move(fx)); }
  static bool GoLoop(Client& c, std::function<void()> fn) { return c.tasks_.Go(std::move(fn)); }
  static size_t Tasks(Client& c) { return c.tasks_.Running(); }
  static std::vector<Notification> Notes(Client& c) { return c.startup_.Notes(); }

  // ---- shorthands over the components ----
  static std::string SelfNick(Client& c) {
    std::lock_guard lk(Mu(c));
    return Session(c).SelfLocked().nick;
  }
  static uint64_t Rev(Client& c) {
    std::lock_guard lk(Mu(c));
    return Publisher(c).RevLocked();
  }
  static AudioStatus AudioSt(Client& c) { return VoicePeer::AudioSt(Voice(c)); }
  static bool HasHotkeys(Client& c) { return HotkeyPeer::HasManager(Hotkeys(c)); }
  // SnapshotCopy takes the snapshot's copy into src as the state loop
  // does, under the client lock.
  static void SnapshotCopy(Client& c, SnapshotSource& src) {
    std::lock_guard lk(Mu(c));
    Publisher(c).SnapshotLocked(src);
  }
  // LinkConn: the current link's signaling connection, null without one.
  static std::shared_ptr<signal::Conn> LinkConn(Client& c) {
    auto l = Session(c).Current().second;
    return l ? l->conn : nullptr;
  }
  static bool HasEngine(Client& c) { return Voice(c).Engine() != nullptr; }
  static void SyncAudio(Client& c) { Voice(c).SyncAudio(); }
};

// TempDir: a scratch folder removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vh_core_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// FileNames lists the names in a folder.
inline std::set<std::string> FileNames(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.insert(e.path().filename().string());
  }
  return out;
}

// BackupBase: the backup name prefix MoveAside uses for path at `now`.
inline std::string BackupBase(const std::string& path, base::WallTime now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return path + "." + buf;
}

// RecordingEmitter keeps every event, as a tree, and as the text it came
// as when it came as text; an optional hook runs inside Emit.
class RecordingEmitter final : public Emitter {
 public:
  struct Event {
    std::string name;
    base::json::Json payload;
    std::string json;  // empty when it came as a tree
  };

  void Emit(const std::string& event, const base::json::Json& payload) override {
    record(event, payload, {});
  }
  void EmitJSON(const std::string& event, const std::string& json) override {
    base::json::Json tree;
    if (base::json::Parse(json, tree)) tree = "unparsable: " + json;
    record(event, tree, json);
  }

  std::vector<Event> Events() const {
    std::lock_guard lk(mu_);
    return events_;
  }
  std::vector<Event> Named(const std::string& name) const {
    std::vector<Event> out;
    for (auto& e : Events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // WaitFor waits (at most 10 s of real time) until n events of that name
  // arrived.
  bool WaitFor(const std::string& name, size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] {
      size_t c = 0;
      for (auto& e : events_) c += e.name == name;
      return c >= n;
    });
  }

  // Count is the number of events of that name so far; WaitForMore waits
  // (at most `limit`) until there are more than `seen` of them.
  size_t Count(const std::string& name) const {
    std::lock_guard lk(mu_);
    return countLocked(name);
  }
  bool WaitForMore(const std::string& name, size_t seen, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return countLocked(name) > seen; });
  }

  std::function<void(const std::string&, const base::json::Json&)> hook;

 private:
  void record(const std::string& event, const base::json::Json& payload, std::string json) {
    if (hook) hook(event, payload);
    std::lock_guard lk(mu_);
    events_.push_back({event, payload, std::move(json)});
    cv_.notify_all();
  }

  size_t countLocked(const std::string& name) const {
    size_t c = 0;
    for (const Event& e : events_) c += e.name == name;
    return c;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// FakeHotkeys: a hotkey manager for tests; records what the core calls.
class FakeHotkeys final : public ManagerAPI {
 public:
  HotkeyStatus Status() override { return {true, "x11", false, ""}; }
  base::Error Close() override {
    std::lock_guard lk(mu_);
    ++closes;
    done_.Close();
    return {};
  }
  void SetBindings(const hotkey::Bindings& b) override {
    std::lock_guard lk(mu_);
    bindings.push_back(b);
  }
  base::BoundedQueue<HotkeyEvent>& Events() override {
    {
      std::lock_guard lk(mu_);
      ++waits;
    }
    waiting_.Close();
    return events;
  }
  // Capture answers with `captureResult`, or, while it is unset, waits
  // for the context and returns its error.
  base::Result<Binding> Capture(const base::ContextPtr& ctx) override {
    std::optional<base::Result<Binding>> r;
    {
      std::lock_guard lk(mu_);
      ++captures;
      r = captureResult;
    }
    capturing_.Close();
    if (r) return *r;
    ctx->Wait();
    std::lock_guard lk(mu_);
    if (endedError) return *endedError;
    return ctx->Err();
  }
  bool WaitCapture() { return capturing_.WaitFor(std::chrono::seconds(10)); }
  void RequestPermission() override {}

  // WaitLoop waits until the core's hotkey loop took the event queue.
  bool WaitLoop() { return waiting_.WaitFor(std::chrono::seconds(10)); }

  std::mutex mu_;
  int closes = 0;
  int waits = 0;
  int captures = 0;
  std::optional<base::Result<Binding>> captureResult;
  // endedError: what Capture reports when its context ends (a manager's
  // own wording); the context's error when unset.
  std::optional<base::Error> endedError;
  std::vector<hotkey::Bindings> bindings;
  // events: what the core's hotkey loop reads; tests push into it.
  base::BoundedQueue<HotkeyEvent> events{hotkey::kEventCapacity};

 private:
  base::Signal waiting_;
  base::Signal done_;
  base::Signal capturing_;
};

}  // namespace voxharbor::core

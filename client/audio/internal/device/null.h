// The null back end: a sound system without sound. It has one capture and
// one playback device, runs every started stream's callbacks on a timer
// thread of its own at the stream's period (or, with manual pacing, only
// when a test steps it), and lets tests control it: add and remove
// devices, make opens, starts or contexts fail, stop or stall streams, feed
// the capture callbacks and tap what playback produced.
//
//   auto sys = std::make_shared<NullSystem>(NullSystem::Pacing::kManual);
//   auto be = OpenNull(sys, clock);                 // a Backend named "null"
//   sys->SetCaptureSource([](std::span<float> s) { fillTone(s); });
//   ...                                             // open and start streams
//   sys->Step(Kind::Capture);                       // one capture callback, here
//   sys->StopStreams(Kind::Playback);               // Stopped of every playback stream
//
// Open("null") uses the process's shared system (SharedNullSystem), paced
// by timers. All methods of NullSystem are thread-safe. Data and Stopped
// run on the stream's timer thread, or on the thread that calls Step,
// StopStreams or RemoveDevice.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/log.h"
#include "client/audio/internal/device/backend.h"
#include "client/audio/internal/device/library_context.h"

namespace voxharbor::audio::device {

// Raw ids and names of the two built-in null devices.
inline constexpr std::string_view kNullCaptureID = "null.capture";
inline constexpr std::string_view kNullPlaybackID = "null.playback";
inline constexpr std::string_view kNullCaptureName = "Null capture device";
inline constexpr std::string_view kNullPlaybackName = "Null playback device";

class NullSystem : public std::enable_shared_from_this<NullSystem> {
 public:
  // Pacing: kTimer runs callbacks on a thread per started stream, one
  // period apart in real time; kManual runs them only in Step.
  enum class Pacing { kTimer, kManual };

  // Starts with the two built-in devices, both the default. Make it with
  // std::make_shared: its contexts hold it alive.
  explicit NullSystem(Pacing pacing = Pacing::kTimer);
  ~NullSystem();
  NullSystem(const NullSystem&) = delete;
  NullSystem& operator=(const NullSystem&) = delete;

  Pacing pacing() const { return pacing_; }

  // ---- devices ----
  // AddDevice lists a device (raw id, name) at the end of its direction;
  // isDefault makes it the only default. An id already listed is renamed.
  void AddDevice(Kind kind, std::string id, std::string name, bool isDefault = false);
  // RemoveDevice unlists a device; streams open on it stop (Stopped).
  // Reports whether it was listed.
  bool RemoveDevice(Kind kind, std::string_view id);
  // SetDefault makes the listed device `id` the only default of its
  // direction; streams already open stay where they are.
  void SetDefault(Kind kind, std::string_view id);

  // ---- faults ----
  // SetOpenError makes every open of `id` (every device when id is empty)
  // fail with err; a null err clears it. SetStartError likewise for Start.
  void SetOpenError(Kind kind, std::string_view id, base::Error err);
  void SetStartError(Kind kind, std::string_view id, base::Error err);
  // SetContextError makes the creation of new contexts fail with err (a
  // null err clears it).
  void SetContextError(base::Error err);
  // BreakContexts makes every context made so far fail to list and to
  // open ("null: context broken"), as after a restart of a sound server;
  // contexts made afterwards work.
  void BreakContexts();
  // StopStreams stops every started stream of the direction and calls
  // its Stopped, here; it delivers no more data.
  void StopStreams(Kind kind);
  // StallStreams holds (or releases) the callbacks of every stream of the
  // direction without reporting a stop; streams started later stall too.
  void StallStreams(Kind kind, bool stalled);

  // ---- data ----
  // SetCaptureSource fills each capture buffer before Data sees it (the
  // default: silence). SetPlaybackTap receives each playback buffer after
  // Data filled it. Both run where the callbacks run.
  void SetCaptureSource(std::function<void(std::span<float>)> source);
  void SetPlaybackTap(std::function<void(std::span<const float>)> tap);
  // Step runs `periods` callbacks of every started, running stream of
  // the direction on this thread and returns how many streams it served.
  int Step(Kind kind, int periods = 1);

  // ---- observation ----
  struct StreamView {
    std::string device;  // raw id of the device it runs on
    std::string name;    // Config.StreamName
    bool started = false;
  };
  std::vector<StreamView> Streams(Kind kind) const;
  uint64_t Enumerations() const;
  uint64_t ContextsCreated() const;

  // Used by the null back end's contexts and streams.
  struct StreamState;
  struct Fault;
  base::Result<std::shared_ptr<LibraryContext>> NewContext();
  base::Result<std::vector<RawDevice>> EnumerateFor(uint64_t epoch);
  base::Result<std::shared_ptr<StreamState>> OpenFor(uint64_t epoch, Kind kind,
                                                     const Config& cfg, std::string_view id,
                                                     Callbacks cb);
  base::Error StartStream(const std::shared_ptr<StreamState>& s);
  void CloseStream(const std::shared_ptr<StreamState>& s);

 private:
  void runTimer(std::shared_ptr<StreamState> s);
  void deliver(StreamState& s);
  void stopLocked(std::vector<std::shared_ptr<StreamState>>& out,
                  bool (*match)(const StreamState&, Kind, std::string_view), Kind kind,
                  std::string_view id);

  const Pacing pacing_;
  mutable std::mutex mu_;
  std::vector<RawDevice> devices_;
  std::map<std::pair<Kind, std::string>, base::Error> openErr_, startErr_;
  base::Error contextErr_;
  uint64_t epoch_ = 1;        // contexts of an older epoch are broken
  uint64_t brokenBelow_ = 0;  // contexts with an epoch below it fail
  uint64_t enumerations_ = 0;
  uint64_t contexts_ = 0;
  bool stalled_[2] = {false, false};
  std::shared_ptr<std::function<void(std::span<float>)>> source_;
  std::shared_ptr<std::function<void(std::span<const float>)>> tap_;
  std::vector<std::shared_ptr<StreamState>> streams_;
};

// OpenNull makes a back end named "null" over sys.
base::Result<std::unique_ptr<Backend>> OpenNull(std::shared_ptr<NullSystem> sys,
                                                base::Clock& clock = base::SystemClock(),
                                                base::Logger log = base::DefaultLogger());

// SharedNullSystem is the process's timer-paced null system, which
// Open("null") uses.
std::shared_ptr<NullSystem> SharedNullSystem();

}  // namespace voxharbor::audio::device

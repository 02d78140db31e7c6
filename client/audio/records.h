// Records that cross the audio engine's boundary, and the shared state its
// parts (capture chain, jitter buffers, player, device manager) read and
// write without locks.
//
//   engine callbacks:  Callbacks{.OnFrame = [&](Frame f) { peer.Send(f); }, ...}
//   received audio:    engine.PushPacket(Packet{.Speaker = 7, .Seq = 1, ...});
//   statistics:        base::json::Marshal(engine.Stats())
//
// The meter word and its packing are in meter.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"

namespace voxharbor::audio {

// ErrEngineClosed: "audio: engine closed".
extern const base::Error ErrEngineClosed;

// Frame: one encoded outgoing voice packet. Payload is a fresh buffer that
// passes to the receiver of OnFrame.
struct Frame {
  std::vector<std::uint8_t> Payload;  // one Opus packet
  int Samples = 0;                    // 48 kHz samples covered: 480 or 960
  bool TalkStart = false;             // first packet of a talk spurt
  bool TalkEnd = false;               // last packet of a spurt
  bool Whisper = false;               // the spurt goes to the whisper list
  std::uint8_t WhisperList = 0;       // the list given to SetWhisper; only with Whisper
  base::MonoTime Captured{};          // capture time of the first sample
};

// FrameSink: the type of OnFrame. Runs on the capture worker: must not block.
using FrameSink = std::function<void(Frame)>;

// Packet: one received voice packet. Payload is kept by reference until the
// packet has been decoded or dropped: the caller must not reuse it.
struct Packet {
  std::uint32_t Speaker = 0;  // sender's session id; 0 is the engine's own loopback
  std::uint16_t Seq = 0;
  std::uint32_t Timestamp = 0;  // 48 kHz units
  std::vector<std::uint8_t> Payload;  // one Opus packet
  bool TalkStart = false;
  bool TalkEnd = false;
  bool Whisper = false;
  base::MonoTime Arrival{};  // the zero time stands for the moment of PushPacket
};

// SpeakerState: a talking change of one remote speaker.
// JSON {"speaker", "talking", "whisper"}.
struct SpeakerState {
  std::uint32_t Speaker = 0;
  bool Talking = false;
  bool Whisper = false;
  friend bool operator==(const SpeakerState&, const SpeakerState&) = default;
};

// Callbacks of the engine. Any may be empty; an empty one is not called.
// OnFrame and OnSelfTalking run on the capture worker, OnSpeaker on the
// notifier task, OnDeviceChange on the device manager's task, possibly at
// the same time; each must return quickly.
struct Callbacks {
  FrameSink OnFrame;
  std::function<void(SpeakerState)> OnSpeaker;
  std::function<void(bool transmitting, bool whisper)> OnSelfTalking;
  std::function<void(base::Error)> OnDeviceChange;
};

// Levels: the input meter, the payload of the UI's "meter" event.
// JSON {"inputDb", "peakDb", "speechProb", "gateOpen", "transmitting"}.
struct Levels {
  float InputDb = -100;
  float PeakDb = -100;
  float SpeechProb = 0;  // 0 to 1
  bool GateOpen = false;
  bool Transmitting = false;
  friend bool operator==(const Levels&, const Levels&) = default;
};

// Stats: engine statistics, the "audio" member of the connection
// statistics. OutputPeriodMs and OutputJitterMs are left out of the JSON
// when 0.
struct Stats {
  std::string InputDevice;
  std::string OutputDevice;
  double CaptureLatencyMs = 0;
  double PlaybackLatencyMs = 0;
  double JitterBufferMs = 0;
  std::uint64_t PacketsLost = 0;
  std::uint64_t PacketsLate = 0;
  std::uint64_t FECRecovered = 0;
  std::uint64_t PLCFrames = 0;
  std::uint64_t Underruns = 0;
  int EncodeBitrate = 0;  // bit/s
  double CPUPercent = 0;
  double OutputPeriodMs = 0;
  double OutputJitterMs = 0;
  friend bool operator==(const Stats&, const Stats&) = default;
};

// Counters: the raw counters, not serialised.
struct Counters {
  std::uint64_t Lost = 0, Late = 0, FEC = 0, PLC = 0, Underruns = 0, Duplicates = 0, Invalid = 0,
                DriftDrops = 0, DriftInserts = 0, RxDropped = 0, EventsDropped = 0,
                CaptureOverflows = 0, CaptureOverruns = 0;
  std::int64_t CPUNanos = 0;
  friend bool operator==(const Counters&, const Counters&) = default;
};

// SpeakerDebug: one speaker's jitter-buffer snapshot, for diagnostics.
struct SpeakerDebug {
  std::uint32_t ID = 0;
  bool Playing = false;
  bool Talking = false;
  double TargetMs = 0, DepthMs = 0, BufferedMs = 0, JitterMs = 0, CushionMs = 0, LossAvg = 0;
  int Queued = 0;
};

// Device: one device as the UI sees it. JSON {"id", "name", "isDefault"}.
struct Device {
  std::string ID;
  std::string Name;
  bool IsDefault = false;
  friend bool operator==(const Device&, const Device&) = default;
};

// Devices: the result of ListDevices, the payload of the UI's "devices"
// event. JSON {"backend", "inputs", "outputs"}; the lists are written as
// arrays also when empty.
struct Devices {
  std::string Backend;  // e.g. "pulseaudio"
  std::vector<Device> Inputs;
  std::vector<Device> Outputs;
  friend bool operator==(const Devices&, const Devices&) = default;
};

// DeviceProblem: "missing", "unavailable", "fallback" or "lost".
using DeviceProblem = std::string;
inline constexpr const char* kProblemMissing = "missing";
inline constexpr const char* kProblemUnavailable = "unavailable";
inline constexpr const char* kProblemFallback = "fallback";
inline constexpr const char* kProblemLost = "lost";

// DeviceError: a device failure, reported through OnDeviceChange (several
// joined into one error). Its text is Err's; it wraps Err.
class DeviceError : public base::ErrorBase {
 public:
  DeviceError(bool capture, DeviceProblem problem, base::Error err)
      : Capture(capture), Problem(std::move(problem)), Err(std::move(err)) {}
  std::string Message() const override { return Err.Message(); }
  std::vector<base::Error> Causes() const override;

  bool Capture;           // true for the capture stream, false for playback
  DeviceProblem Problem;
  base::Error Err;
};

// DeviceErrors walks an error tree and returns, in order, every DeviceError
// in it: a DeviceError is taken and not descended into; anything else is
// descended into cause by cause. The pointers live as long as err.
std::vector<const DeviceError*> DeviceErrors(const base::Error& err);

// TimeSinceStart: monotonic nanoseconds since the audio library was
// loaded; the clock of the CPU accounting (cpuNanos).
std::int64_t TimeSinceStart();

// Controls: the settings the core changes while the engine runs, each a
// single atomic so that the device callbacks and the capture worker read
// them without a lock. Press counters make a press that starts and ends
// between two capture frames still count.
struct Controls {
  std::atomic<bool> ptt{false};
  std::atomic<std::uint64_t> pttPresses{0};
  std::atomic<bool> whisper{false};
  std::atomic<std::uint32_t> whisperList{0};
  std::atomic<std::uint64_t> whisperPresses{0};
  std::atomic<bool> mute{false};
  std::atomic<bool> deaf{false};
  std::atomic<bool> allowed{true};
  std::atomic<bool> loopback{false};
  std::atomic<std::int32_t> lossPerc{10};
};

// EngineStats: the engine's counters, each a single atomic.
struct EngineStats {
  std::atomic<std::uint64_t> lost{0}, late{0}, fec{0}, plc{0}, underruns{0}, duplicates{0},
      invalid{0}, driftDrops{0}, driftInserts{0}, rxDropped{0}, eventsDropped{0},
      capOverflow{0}, capOverrun{0};
  std::atomic<std::int64_t> encBitrate{0};  // current encoder bit rate, bit/s

  // Snapshot reads every counter atomically by itself (not one consistent
  // snapshot), with the CPU time given.
  Counters Snapshot(std::int64_t cpuNanos) const;
};

// JSON forms of the records the UI sees.
void ToJSON(base::json::Writer& out, const SpeakerState& s);
void FromJSON(base::json::Reader& in, SpeakerState& s);
void ToJSON(base::json::Writer& out, const Levels& l);
void FromJSON(base::json::Reader& in, Levels& l);
void ToJSON(base::json::Writer& out, const Stats& s);
void FromJSON(base::json::Reader& in, Stats& s);
void ToJSON(base::json::Writer& out, const Device& v);
void FromJSON(base::json::Reader& in, Device& v);
void ToJSON(base::json::Writer& out, const Devices& v);
void FromJSON(base::json::Reader& in, Devices& v);

}  // namespace voxharbor::audio

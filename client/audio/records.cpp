/*
 * Holds the engine's reporting side: it searches error trees for device errors, reads the time
 * since load, copies the live counters and converts the reported records to and from JSON. Stats,
 * Device and Devices each have one template that lists the fields for both directions, so names
 * cannot drift apart. SpeakerState and Levels spell their fields out twice, and both functions
 * must be changed together.
 */
#include "client/audio/records.h"

#include <charconv>
#include <chrono>
#include <cmath>

namespace voxharbor::audio {

const base::Error ErrEngineClosed = base::NewError("audio: engine closed");

namespace {

// Set during static initialization, so initializers in other source files must not count on it.
// The steady clock keeps readings unaffected by changes to the system time.
const std::chrono::steady_clock::time_point kLoaded = std::chrono::steady_clock::now();

// Walks depth first and keeps the order of the causes. A DeviceError ends its branch, so one
// nested inside another is not listed.
void Collect(const base::Error& err, std::vector<const DeviceError*>& out, int depth) {
  // Error trees are built by our own code a few levels deep; the bound only
  // keeps a pathological chain from exhausting the stack.
  if (!err || depth > 100) return;
  if (const auto* de = dynamic_cast<const DeviceError*>(err.get())) {
    out.push_back(de);
    return;
  }
  for (const base::Error& cause : err.get()->Causes()) Collect(cause, out, depth + 1);
}

}  // namespace

// Without a wrapped error the result is empty rather than a list holding a null.
std::vector<base::Error> DeviceError::Causes() const {
  if (!Err) return {};
  return {Err};
}

// The pointers own nothing; keep err alive while using them.
std::vector<const DeviceError*> DeviceErrors(const base::Error& err) {
  std::vector<const DeviceError*> out;
  Collect(err, out, 0);
  return out;
}

std::int64_t TimeSinceStart() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - kLoaded)
      .count();
}

// Each counter is loaded on its own, so values may come from slightly different moments while the
// engine runs. The CPU time is passed in by the caller and copied unchanged.
Counters EngineStats::Snapshot(std::int64_t cpuNanos) const {
  constexpr auto r = std::memory_order_relaxed;
  return Counters{
      .Lost = lost.load(r),
      .Late = late.load(r),
      .FEC = fec.load(r),
      .PLC = plc.load(r),
      .Underruns = underruns.load(r),
      .Duplicates = duplicates.load(r),
      .Invalid = invalid.load(r),
      .DriftDrops = driftDrops.load(r),
      .DriftInserts = driftInserts.load(r),
      .RxDropped = rxDropped.load(r),
      .EventsDropped = eventsDropped.load(r),
      .CaptureOverflows = capOverflow.load(r),
      .CaptureOverruns = capOverrun.load(r),
      .CPUNanos = cpuNanos,
  };
}


namespace json = base::json;

// These keys must match the ones in FromJSON below, or a written record will not read back.
void ToJSON(json::Writer& out, const SpeakerState& s) {
  json::ObjectWriter(out).Field("speaker", s.Speaker).Field("talking", s.Talking).Field("whisper", s.Whisper);
}

void FromJSON(json::Reader& in, SpeakerState& s) {
  json::ObjectReader(in).Field("speaker", s.Speaker).Field("talking", s.Talking).Field("whisper", s.Whisper);
}

void ToJSON(json::Writer& out, const Levels& l) {
  json::ObjectWriter(out)
      .Field("inputDb", l.InputDb)
      .Field("peakDb", l.PeakDb)
      .Field("speechProb", l.SpeechProb)
      .Field("gateOpen", l.GateOpen)
      .Field("transmitting", l.Transmitting);
}

void FromJSON(json::Reader& in, Levels& l) {
  json::ObjectReader(in)
      .Field("inputDb", l.InputDb)
      .Field("peakDb", l.PeakDb)
      .Field("speechProb", l.SpeechProb)
      .Field("gateOpen", l.GateOpen)
      .Field("transmitting", l.Transmitting);
}

// IO is the object writer or reader, and S is const when writing. The last two fields may be left
// out when empty, so a reader has to accept their absence.
template <class IO, json::Self<Stats> S>
void DescribeStats(IO& io, S& s) {
  io.Field("inputDevice", s.InputDevice)
      .Field("outputDevice", s.OutputDevice)
      .Field("captureLatencyMs", s.CaptureLatencyMs)
      .Field("playbackLatencyMs", s.PlaybackLatencyMs)
      .Field("jitterBufferMs", s.JitterBufferMs)
      .Field("packetsLost", s.PacketsLost)
      .Field("packetsLate", s.PacketsLate)
      .Field("fecRecovered", s.FECRecovered)
      .Field("plcFrames", s.PLCFrames)
      .Field("underruns", s.Underruns)
      .Field("encodeBitrate", s.EncodeBitrate)
      .Field("cpuPercent", s.CPUPercent)
      .FieldOmitEmpty("outputPeriodMs", s.OutputPeriodMs)
      .FieldOmitEmpty("outputJitterMs", s.OutputJitterMs);
}

void ToJSON(json::Writer& out, const Stats& s) {
  // Needs a name because DescribeStats takes a non-const reference, which a temporary cannot bind
  // to.
  json::ObjectWriter w(out);
  DescribeStats(w, s);
}

void FromJSON(json::Reader& in, Stats& s) {
  json::ObjectReader r(in);
  DescribeStats(r, s);
}

// A field added here reaches both ToJSON and FromJSON.
template <class IO, json::Self<Device> D>
void DescribeDevice(IO& io, D& v) {
  io.Field("id", v.ID).Field("name", v.Name).Field("isDefault", v.IsDefault);
}

void ToJSON(json::Writer& out, const Device& v) {
  json::ObjectWriter w(out);
  DescribeDevice(w, v);
}

void FromJSON(json::Reader& in, Device& v) {
  json::ObjectReader r(in);
  DescribeDevice(r, v);
}

template <class IO, json::Self<Devices> D>
void DescribeDevices(IO& io, D& v) {
  io.Field("backend", v.Backend).Field("inputs", v.Inputs).Field("outputs", v.Outputs);
}

void ToJSON(json::Writer& out, const Devices& v) {
  json::ObjectWriter w(out);
  DescribeDevices(w, v);
}

void FromJSON(json::Reader& in, Devices& v) {
  json::ObjectReader r(in);
  DescribeDevices(r, v);
}

}  // namespace voxharbor::audio

// The part of a back end that is specific to one sound system: one
// connection to it (a "context") that lists devices and opens streams.
// ContextBackend (context_backend.h) builds the shared behaviour on top:
// renewal of a broken context, the listing cache, the error texts.
//
// A stream keeps its context alive (it holds a shared pointer to it), so a
// replaced or released context lives on until its last stream closes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "client/audio/internal/device/backend.h"
#include "client/audio/internal/device/device_id.h"
#include "client/audio/internal/device/records.h"

namespace voxharbor::audio::device {

// Limits on what a sound system hands us.
inline constexpr size_t kMaxDevices = 1024;      // more are not considered
inline constexpr size_t kMaxDeviceName = 255;    // bytes of a device name kept
inline constexpr size_t kMaxRawID = kRawIDSize;  // a longer id cannot be kept: skipped

// RawDevice: one enumerated device before conversion. `id` holds the
// sound system's id bytes (a sink, source or pcm name), at most 256.
struct RawDevice {
  Kind kind = Kind::Capture;
  std::string id;
  std::string name;
  bool isDefault = false;
};

// LibraryContext: one connection to a sound system. Used by one thread at
// a time (the back end's caller).
class LibraryContext : public std::enable_shared_from_this<LibraryContext> {
 public:
  virtual ~LibraryContext() = default;
  // Enumerate lists every device of both directions, in the sound
  // system's order, at most kMaxDevices.
  virtual base::Result<std::vector<RawDevice>> Enumerate() = 0;
  // OpenStream opens one stream on the device with raw id `id` (its bytes
  // up to the first zero), or on the system default when id is empty.
  // The stream holds this context alive.
  virtual base::Result<std::unique_ptr<Stream>> OpenStream(Kind kind, const Config& cfg,
                                                           std::string_view id,
                                                           Callbacks cb) = 0;
};

// ContextFactory makes a new context of one sound system.
using ContextFactory = std::function<base::Result<std::shared_ptr<LibraryContext>>()>;

}  // namespace voxharbor::audio::device

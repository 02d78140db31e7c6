// GstStream: one running capture pipeline behind the Stream interface.
//
//   if (auto err = screen::GstInit(); err) return err;      // once per process
//   auto s = screen::NewGstStream(desc, enc.props(kbps, fps, gop), 0, log, enc, info);
//   if (!s.ok()) return s.error();                           // "screen: pipeline: ..."
//   (*s)->First().WaitFor(3s);                               // the first AU is queued
//   ...
//   (*s)->Close();
//
// Each encoded buffer of the app sink becomes an AU in a queue of 8. When
// the queue is full the AU is dropped, and so is every AU up to the next
// keyframe, which is requested at once: the reader never sees a picture
// that refers to a dropped one. A keyframe is forced when none came for
// 4 s and on RequestKeyframe, at most one per 250 ms. Two tasks per
// stream: the bus loop (the only one that frees the pipeline) and the
// keyframe loop; both hold the stream alive until it has ended, so a
// stream must be closed (or end) to be released.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/log.h"
#include "base/sync.h"
#include "client/screen/backend.h"
#include "client/screen/gss_api.h"
#include "client/screen/pipeline.h"

namespace voxharbor::screen {

// kQueuedAUs: AUs waiting for the reader; more only add latency.
inline constexpr size_t kQueuedAUs = 8;

// GstTimings: the keyframe loop's times and the clock they run on; tests
// shorten them and drive a fake clock.
struct GstTimings {
  base::Duration tick = std::chrono::seconds(1);
  base::Duration keyEvery = std::chrono::seconds(4);  // force one after this long without
  base::Duration keyGap = std::chrono::milliseconds(250);  // between forced keyframes
  base::Clock* clock = nullptr;  // the system clock when null
};

class GstStream final : public Stream, public std::enable_shared_from_this<GstStream> {
 public:
  struct PrivateTag {};
  GstStream(PrivateTag, const GssAPI* api, base::Logger log, EncoderSpec enc, screen::Info info,
            GstTimings timings);
  ~GstStream() override;

  // Stream.
  void Close() override;
  base::Error Err() override;
  base::BoundedQueue<AU>& Frames() override { return frames_; }
  screen::Info Info() override;
  void RequestKeyframe() override { keyCh_.Notify(); }

  // For the back end's start logic.
  // SetRelease: f runs once when the stream ends, or now when it has.
  void SetRelease(std::function<void()> f);
  void SetSource(std::string name, std::string kind);
  // Fail ends the stream with err unless it has an error, has ended or
  // was closed.
  void Fail(base::Error err);
  void Wake();
  // EndErr: Err, or "screen: capture ended" when it has none.
  base::Error EndErr();
  const base::Signal& First() const { return first_; }
  const base::Signal& Done() const { return done_; }
  const EncoderSpec& Encoder() const { return enc_; }

  // Deliver takes one encoded buffer (called on a streaming thread through
  // gssDeliver); never blocks. pts is all ones when unknown.
  void Deliver(std::vector<uint8_t> data, uint64_t pts, int w, int h);

 private:
  friend base::Result<std::shared_ptr<GstStream>> NewGstStream(
      const std::string&, const std::vector<EncProp>&, int, base::Logger, EncoderSpec,
      screen::Info, const GssAPI*, GstTimings);

  void busLoop();
  // keyLoop runs keyframes, then closes keyDone_.
  void keyLoop();
  void keyframes();
  void forceKey();
  // nowNs: the stream clock's monotonic time in nanoseconds.
  int64_t nowNs() const;

  const GssAPI* const api_;
  const base::Logger log_;
  const EncoderSpec enc_;
  const GstTimings timings_;
  base::Clock& clock_;
  uintptr_t h_ = 0;
  const base::MonoTime t0_;

  std::mutex cmu_;  // c_ and every shim call after start
  gss_stream* c_ = nullptr;

  base::BoundedQueue<AU> frames_{kQueuedAUs};
  base::Kick keyCh_;
  base::Signal first_;
  base::Signal done_;
  base::Signal keyDone_;  // the keyframe loop has ended: it uses the clock no more
  std::atomic<bool> dropping_{false};
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> lastKey_{0};  // nowNs of the last keyframe seen or forced

  std::mutex mu_;  // info_, err_, ended_, release_
  screen::Info info_;
  base::Error err_;
  bool ended_ = false;
  std::function<void()> release_;
};

using GstStreamPtr = std::shared_ptr<GstStream>;

// NewGstStream builds and plays a pipeline. fps > 0 adds the rate limiter
// (PipeWire sources). props are set in order before playing; one marked
// alt only when no earlier one of its name was set. Errors: "screen:
// pipeline: %s", "screen: pipeline start: %s".
base::Result<GstStreamPtr> NewGstStream(const std::string& desc, const std::vector<EncProp>& props,
                                        int fps, base::Logger log, EncoderSpec enc,
                                        screen::Info info, const GssAPI* api = &RealGss(),
                                        GstTimings timings = {});

// GstInit initialises GStreamer once per process; every call gives the
// first outcome: "%w: GStreamer: %s" around kErrNotSupported on failure.
base::Error GstInit();
// GstHave: an element factory of that name is registered.
bool GstHave(const std::string& factory);

// IsKeyAU: the Annex-B data holds an IDR slice (NAL type 5).
bool IsKeyAU(const uint8_t* data, size_t size);

}  // namespace voxharbor::screen

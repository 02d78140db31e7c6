// The per-speaker jitter buffer: one remote voice source (a server session
// id, or 0 for the engine's own loopback) with its own Opus decoder. It puts
// packets back into sequence order, decodes them into a stereo PCM buffer,
// conceals losses (in-band FEC of the following packet, else the decoder's
// concealment), keeps the playout delay just above what the measured jitter
// needs, drops or adds single frames to follow clock drift, detects the
// start and end of talk spurts and renders with the speaker's gain.
//
//   auto spk = newSpeaker(7, stats);          // at the first packet
//   callbackCtx ctx{.clock = c, .wall = w, .prevWall = pw, .mode = "auto", .events = &q};
//   (*spk)->insert(ctx, payload, arrival, ts, 960, seq, kPktTalkStart);
//   (*spk)->render(ctx, out, 480, gain);      // once per chunk
//
// insert and render run only on the playback path, one at a time; neither
// blocks, allocates, locks nor makes a system call. Every buffer is sized
// when the speaker is made.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"
#include "client/audio/gain_ramp.h"
#include "client/audio/internal/ring/ring.h"
#include "client/audio/opus/codec.h"
#include "client/audio/records.h"

namespace voxharbor::audio {

// Packet flags of inPacket.flags.
inline constexpr std::uint8_t kPktTalkStart = 1;
inline constexpr std::uint8_t kPktTalkEnd = 2;
inline constexpr std::uint8_t kPktWhisper = 4;
inline constexpr std::uint8_t kPktEndMarker = 8;  // a talk end without audio

// inPacket: one received packet as queued and stored. The payload is kept
// by reference: its owner keeps it alive until the packet is decoded or
// dropped.
struct inPacket {
  std::span<const std::uint8_t> payload;  // empty for a bare end marker
  std::int64_t arrival = 0;               // ns since the engine epoch
  std::uint32_t ts = 0;                   // sender's timestamp, 48 kHz units
  std::int32_t samples = 0;               // frames: 120..2880 in steps of 120; 0 for a marker
  std::uint16_t seq = 0;
  std::uint8_t flags = 0;
};

class speaker;

// spkEvent: one talking change, delivered after the callback.
struct spkEvent {
  speaker* spk = nullptr;
  SpeakerState state;
};

// eventQueue: the player's fixed queue of talking events of one callback.
struct eventQueue {
  static constexpr int kCap = 256;
  std::array<spkEvent, kCap> items{};
  int n = 0;
  bool pending = false;  // evPending: an event was queued since the last delivery
};

// jitterRow: the jitter buffer's settings of one JitterMode.
struct jitterRow {
  int maxTarget;
  double factor;
  int minFloor;  // the minimum target is max(frame, minFloor)
  int buckets;   // window buckets B; the adjustment hold is B × 6000
};
// jitterRowFor: the row of "low", "stable" or (any other) "auto".
const jitterRow& jitterRowFor(std::string_view mode);

// callbackCtx: what a speaker reads of the current playback callback.
struct callbackCtx {
  std::int64_t clock = 0;     // output frames rendered since the player started
  std::int64_t wall = 0;      // ns since epoch at the start of this callback
  std::int64_t prevWall = 0;  // the previous callback's wall
  std::string_view mode;      // the configuration's JitterMode
  eventQueue* events = nullptr;

  // waitedSince: ns since t, at most one callback interval.
  std::int64_t waitedSince(std::int64_t t) const;
  // row: the mode's jitter row, looked up once per callback and shared by
  // every decision of every speaker in it.
  const jitterRow& row() const {
    if (row_ == nullptr) row_ = &jitterRowFor(mode);
    return *row_;
  }
  mutable const jitterRow* row_ = nullptr;
};

// marginHist: per 250 ms bucket, the smallest insertion and arrival margins
// (frames) of the last 5 s at most.
struct marginHist {
  static constexpr std::int64_t kEmpty = std::numeric_limits<std::int64_t>::max();
  static constexpr int kBuckets = 20;
  static constexpr std::int64_t kBucket = 12000;

  std::array<std::int64_t, kBuckets> q;
  std::array<std::int64_t, kBuckets> c;
  int n = 1;
  int pos = 0;
  std::int64_t end = kBucket;
  std::int64_t start = 0;

  marginHist() {
    q.fill(kEmpty);
    c.fill(kEmpty);
  }
  void advance(std::int64_t now);
  void add(std::int64_t now, std::int64_t m, std::int64_t a);
  struct minima {
    std::int64_t m1 = kEmpty, m2 = kEmpty;
    bool valid = false;
  };
  minima min(std::int64_t now, int k);
  void reset(std::int64_t now);
  void shift(std::int64_t d);
};

struct jbSlot {
  inPacket pkt;
  bool valid = false;
};

class speaker {
 public:
  static constexpr int kSlots = 128;
  // Sequence numbers index the slots through kSlotMask, so kSlots is a
  // power of two; a packet at most kAhead past the oldest one kept has a
  // slot of its own.
  static_assert(kSlots > 0 && (kSlots & (kSlots - 1)) == 0, "kSlots must be a power of two");
  static constexpr std::uint16_t kSlotMask = kSlots - 1;
  static constexpr int kAhead = kSlots - 1;
  // kLateWindow: a packet up to this far behind the next one due is late
  // (counted and dropped); farther behind, it starts the stream anew.
  static constexpr int kLateWindow = 511;
  static_assert(kLateWindow > kAhead && kLateWindow < 32768);
  static constexpr int kQueue = 64;
  static constexpr int kPCM = 13440;      // floats: 6720 stereo frames, 140 ms
  static constexpr int kReserve = 5760;   // floats kept free after pw for one decode
  static constexpr int kMaxRender = 960;  // frames per render call
  static constexpr int kMaxOwed = 2880;   // concealment stalls playout after 60 ms

  speaker(std::uint32_t id, EngineStats& st, opus::Decoder dec);
  speaker(const speaker&) = delete;
  speaker& operator=(const speaker&) = delete;

  // insert stores one packet taken from `in`, in queue order, before the
  // callback's first chunk is rendered.
  void insert(const callbackCtx& p, std::span<const std::uint8_t> payload, std::int64_t arrival,
              std::uint32_t ts, std::int32_t samples, std::uint16_t seq, std::uint8_t flags);
  // render adds up to n (≤ 960) frames times gain into the interleaved
  // stereo out (at least 2n floats).
  void render(const callbackCtx& p, std::span<float> out, int n, float gain);
  // cushion: the current safety margin in frames (expires the lossy flag).
  int cushion(const callbackCtx& p);
  // debug: an advisory snapshot for diagnostics, safe to take from any
  // task while playback runs: it reads only the single-word copies that
  // insert and render publish when they finish. The 20 s expiry of the
  // lossy flag applies to its cushion without changing the flag.
  SpeakerDebug debug(std::int64_t clock, std::string_view mode) const;

  // Shared with other tasks. The receive registry's entry around the
  // speaker holds its inbound queue and its retirement state.
  const std::uint32_t id;
  std::atomic<std::int64_t> lastArrival{0};
  std::atomic<float> gain{1.0f};
  std::atomic<bool> muted{false};
  std::atomic<bool> cutReq{false};

  // Playback-path state, public for the player and for tests.
  opus::Decoder dec;
  std::array<jbSlot, kSlots> slots{};
  int count = 0;
  int ends = 0;
  bool ref = false;
  std::uint16_t next = 0;
  std::uint16_t high = 0;
  bool playing = false;
  bool played = false;
  bool ending = false;
  bool stalled = false;
  int frame = 480;
  int lastDur = 480;
  int plcRun = 0;
  int target = 480;
  std::int64_t waitSince = 0;
  std::int64_t firstArr = 0;
  std::int64_t lastInsert = 0;
  std::int64_t ignoreTill = 0;
  marginHist hist;
  int trimWait = 0, growWait = 0;
  std::int64_t adjAt = 0;
  int adjDir = 0;
  bool fastTrim = false;
  // owed: frames of concealment that stretched the stream while it ran dry
  // and that the held-back packets then put on top of the target; paid back
  // by drops as soon as arrivals are regular again.
  int owed = 0;
  float lastDb = -100;
  double lossAvg = 0;
  std::int64_t lossAt = 0;
  bool lossy = false;
  std::int64_t fecAt = 0;
  bool haveFEC = false;
  double depth = 0;
  std::array<float, 240> xf{};
  bool xfOn = false;
  double jit = 0;
  double jitHold = 0;
  std::int64_t prevArr = 0;
  std::uint32_t prevTs = 0;
  std::uint16_t prevSeq = 0;
  bool havePrev = false;
  bool talking = false;
  bool whisper = false;
  // Sum of the worst case: at most 1920 floats (< 960 frames) are unread
  // when a decode starts, plus 5760 reserved for one 60 ms decode = 7680;
  // compaction happens when fewer than 5760 are free, so pw never passes
  // 7680 + 5760 = 13440 = kPCM.
  std::array<float, kPCM> pcm{};
  int pr = 0, pw = 0;
  gainRamp ramp;
  bool rampInit = false;
  EngineStats& st;

  int avail() const { return (pw - pr) / 2; }
  int buffered() const { return count * frame + avail(); }
  int concealDur() const;
  int computeTarget(const callbackCtx& p, int f) const;

 private:
  void store(const callbackCtx& p, std::span<const std::uint8_t> payload, std::int64_t arrival,
             std::uint32_t ts, std::int32_t samples, std::uint16_t seq, std::uint8_t flags);
  std::uint16_t lowest() const;
  void updateJitter(std::int64_t arrival, std::uint32_t ts, std::uint16_t seq, std::uint8_t flags);
  void recordMargin(const callbackCtx& p, int k, std::int64_t arrival);
  marginHist::minima window(const callbackCtx& p, int k);
  void removeSlot(std::uint16_t s);
  void flush();
  bool dropMarkers();
  void tryStart(const callbackCtx& p);
  void skipStale(std::uint16_t a);
  bool produce(const callbackCtx& p);
  void space();
  int conceal();
  void commit(int n);
  bool shouldDrop(const callbackCtx& p, int n);
  bool shouldGrow(const callbackCtx& p);
  void adjusted(const callbackCtx& p, int dir, int n);
  void owe(int n);
  void cut(const callbackCtx& p);
  void event(const callbackCtx& p, bool talkingNow, bool whisperNow);
  void publish();
  static int cushionOf(std::string_view mode, std::int64_t clock, int frame, double jitHold,
                       bool lossy, std::int64_t lossAt, bool haveFEC, std::int64_t fecAt);
  static int cushionOf(const jitterRow& r, std::int64_t clock, int frame, double jitHold,
                       bool lossy, std::int64_t lossAt, bool haveFEC, std::int64_t fecAt);

  // The copies read by debug.
  struct published {
    std::atomic<bool> playing{false}, talking{false}, lossy{false}, haveFEC{false};
    std::atomic<int> target{480}, frame{480}, count{0}, buffered{0};
    std::atomic<double> depth{0}, jit{0}, jitHold{0}, lossAvg{0};
    std::atomic<std::int64_t> lossAt{0}, fecAt{0};
  } pub_;
};

// newSpeaker makes a speaker with a 48 kHz stereo decoder; a decoder error
// is returned unchanged.
base::Result<std::unique_ptr<speaker>> newSpeaker(std::uint32_t id, EngineStats& st);

}  // namespace voxharbor::audio

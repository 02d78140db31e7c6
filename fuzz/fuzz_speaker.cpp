// One remote speaker's jitter buffer fed as the player feeds it: packets
// with sender-chosen sequence numbers, timestamps, flags and payloads
// (decoded by the real libopus, FEC included) between render calls of the
// playback callback. The first byte picks the jitter mode; then each record
// is a packet, a run of render chunks or a control (cut, mute, gain, a
// stalled callback). After set-up nothing allocates; each render writes no
// more than its frames, only finite samples; the buffer keeps every stored
// packet in its own slot within reach of the next one due, and its PCM,
// depth and target within their bounds.
#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <string_view>

#include "client/audio/opus/codec.h"
#include "client/audio/playback.h"
#include "client/audio/speaker.h"
#include "fuzz/fuzz_target.h"
#include "tests/support/heap_count.h"

namespace audio = voxharbor::audio;

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr float kGuard = 1234.5f;  // what render must leave past its frames
// Render sizes a record can ask for (above 960 the speaker renders 960).
constexpr std::array<int, 8> kSizes{480, 480, 960, 240, 441, 1, 2000, 0};

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  bool take(std::size_t k, const std::uint8_t*& out) {
    if (n < k) return false;
    out = p;
    p += k;
    n -= k;
    return true;
  }
};

// The program's operator new (tests/support) counts this thread's
// allocations inside the section.
template <class F>
void counted(F&& f) {
  FUZZ_CHECK(voxharbor::testing::heap::CountIn(f).allocs == 0);
}

bool validFrames(int f) { return f >= 120 && f <= 2880 && f % 120 == 0; }

void checkSpeaker(const audio::Speaker& s, const audio::jitter::callbackCtx& ctx) {
  using audio::jitter::PacketRing;
  using audio::Speaker;
  const PacketRing& ring = s.packets();
  const audio::jitter::DelayEstimate& delay = s.delay();
  int valid = 0, ends = 0;
  for (int i = 0; i < PacketRing::kSlots; ++i) {
    const audio::jitter::jbSlot& sl = ring.at(static_cast<std::uint16_t>(i));
    if (!sl.valid) continue;
    ++valid;
    if (sl.pkt.flags & (audio::jitter::kPktTalkEnd | audio::jitter::kPktEndMarker)) ++ends;
    // Each stored packet sits in its own slot, no farther ahead of the
    // next one due than the slots reach.
    FUZZ_CHECK((sl.pkt.seq & PacketRing::kSlotMask) == i);
    const int ahead = static_cast<std::uint16_t>(sl.pkt.seq - ring.next());
    FUZZ_CHECK(ahead <= PacketRing::kAhead);
    FUZZ_CHECK(static_cast<std::uint16_t>(ring.high() - sl.pkt.seq) <= PacketRing::kAhead);
  }
  FUZZ_CHECK(valid == ring.count() && ends == ring.ends());
  const int pr = s.readPos(), pw = s.writePos();
  FUZZ_CHECK(pr >= 0 && pr <= pw && pw <= Speaker::kPCM);
  FUZZ_CHECK(pr % 2 == 0 && pw % 2 == 0);
  FUZZ_CHECK(validFrames(delay.frame()) && validFrames(s.concealment().lastDuration()));
  const audio::jitter::jitterRow& row = audio::jitter::jitterRowFor(ctx.mode);
  FUZZ_CHECK(delay.target() >= delay.frame() || delay.target() >= row.minFloor);
  FUZZ_CHECK(delay.target() <= std::max(row.maxTarget, std::max(delay.frame(), row.minFloor)));
  // The depth follows what is held, which is bounded by the slots and PCM.
  const double most = static_cast<double>(PacketRing::kSlots + 1) * 2880 + Speaker::kPCM / 2;
  FUZZ_CHECK(std::isfinite(delay.depth()) && delay.depth() >= 0 && delay.depth() <= most);
  FUZZ_CHECK(std::isfinite(delay.jitter()) && delay.jitter() >= 0 && std::isfinite(delay.jitterHold()));
  const double lossAvg = s.concealment().lossAvg();
  FUZZ_CHECK(lossAvg >= 0 && lossAvg <= 1);
  FUZZ_CHECK(ctx.events->n >= 0 && ctx.events->n <= audio::jitter::eventQueue::kCap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The count is live in this program (its operator new is the counting one).
  static const bool countsLive = [] {
    int* volatile p = nullptr;
    const long n = voxharbor::testing::heap::CountIn([&] { p = new int(1); }).allocs;
    delete p;
    return n == 1;
  }();
  FUZZ_CHECK(countsLive);
  if (size < 1) return 0;
  static constexpr std::array<std::string_view, 3> kModes{"auto", "low", "stable"};
  audio::EngineStats st;
  audio::jitter::eventQueue ev;
  audio::jitter::callbackCtx ctx;
  ctx.mode = kModes[data[0] % 3];
  ctx.events = &ev;
  ctx.wall = 1000 * kMs;
  ctx.prevWall = ctx.wall - 10 * kMs;
  auto made = audio::newSpeaker(7, st);
  FUZZ_CHECK(made.ok());
  audio::Speaker& spk = **made;
  static std::array<float, 2 * 2000 + 64> out;
  float gain = 1.0f;

  Reader in{data + 1, size - 1};
  std::uint16_t seq = 0;
  std::uint32_t ts = 0;
  bool heard = false;  // a decoded packet reached the output
  const std::uint8_t* b = nullptr;
  while (in.take(1, b)) {
    const std::uint8_t op = *b;
    if ((op & 3) <= 1) {
      // flags, sequence step, timestamp step (120-frame units), arrival
      // (ms before the callback), payload length; the payload follows.
      const std::uint8_t* h = nullptr;
      if (!in.take(6, h)) break;
      const std::size_t len = std::min<std::size_t>((std::size_t{h[4]} << 8 | h[5]), in.n);
      const std::uint8_t* payload = nullptr;
      in.take(len, payload);
      seq = static_cast<std::uint16_t>(seq + static_cast<std::int8_t>(h[1]));
      ts += static_cast<std::uint32_t>(static_cast<std::int8_t>(h[2]) * 120);
      std::span<const std::uint8_t> pl(payload, len);
      // As the receive registry takes a packet: a bare talk end is a
      // marker; anything else must be an Opus packet of whole 2.5 ms
      // frames up to 60 ms.
      std::uint8_t flags = h[0] & (audio::jitter::kPktTalkStart | audio::jitter::kPktTalkEnd | audio::jitter::kPktWhisper);
      int samples = 0;
      if (pl.empty() && (flags & audio::jitter::kPktTalkEnd)) {
        flags |= audio::jitter::kPktEndMarker;
      } else {
        if (pl.empty() || pl.size() > static_cast<std::size_t>(audio::kMaxPayload)) continue;
        auto n = audio::opus::PacketSamples(pl, 48000);
        if (!n.ok() || !validFrames(*n)) continue;
        samples = *n;
      }
      const std::int64_t arrival = ctx.wall - static_cast<std::int64_t>(h[3]) * kMs;
      counted([&] { spk.insert(ctx, pl, arrival, ts, samples, seq, flags); });
      checkSpeaker(spk, ctx);
    } else if ((op & 3) == 2) {
      const int chunks = (op >> 2 & 7) + 1;
      const int want = kSizes[static_cast<std::size_t>(op >> 5)];
      for (int c = 0; c < chunks; ++c) {
        std::fill(out.begin(), out.end(), kGuard);
        std::fill_n(out.begin(), 2 * want, 0.0f);
        counted([&] { spk.render(ctx, std::span(out.data(), static_cast<std::size_t>(2 * want)), want, gain); });
        const int wrote = std::min(want, audio::Speaker::kMaxRender);
        for (int i = 0; i < 2 * wrote; ++i) {
          const float v = out[static_cast<std::size_t>(i)];
          FUZZ_CHECK(std::isfinite(v));
          heard = heard || (v != 0 && gain > 0);
        }
        for (std::size_t i = static_cast<std::size_t>(2 * wrote); i < out.size(); ++i) {
          FUZZ_CHECK(out[i] == (i < static_cast<std::size_t>(2 * want) ? 0.0f : kGuard));
        }
        checkSpeaker(spk, ctx);
        for (int i = 0; i < ev.n; ++i) FUZZ_CHECK(ev.items[static_cast<std::size_t>(i)].spk == &spk);
        ev.n = 0;
        ev.pending = false;
        ctx.clock += std::min(want, audio::Speaker::kMaxRender);
        ctx.prevWall = ctx.wall;
        ctx.wall += static_cast<std::int64_t>(want) * 1'000'000'000 / 48000;
      }
    } else {
      const int v = op >> 4;
      switch (op >> 2 & 3) {
        case 0: spk.requestCut(); break;
        case 1: gain = (op & 0x80) ? 0.0f : 1.0f; break;
        case 2: gain = static_cast<float>(v) / 8.0f; break;
        default: ctx.wall += static_cast<std::int64_t>(v + 1) * 50 * kMs; break;  // a late callback
      }
    }
  }
  // Sound comes out only after a packet decoded (concealment before any
  // packet is silence).
  if (heard && spk.played()) FUZZ_DECODED();
  return 0;
}

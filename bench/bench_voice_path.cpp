// links: vh_rtc vh_proto vh_base
// The voice peer's two paths on loopback against a server end made of our
// own PeerConnection, one packet every 20 ms as in a call. Real time in
// microseconds, p50 and p99:
//   down (p50_us): from the server's WriteRTP of a packet with the down
//     audio-meta extension to OnPacket: the server's chain, SRTP protect
//     and send, the UDP hop, our ICE receive, SRTP unprotect, handler
//     chain, track queue and read loop.
//   down srtp_in_*: our part of it, from the packet leaving SRTP unprotect
//     (a probe at the network end of our chain) to OnPacket.
//   up (p50_us): from SendFrame to the server's read of the packet: our
//     send loop, packet building, chain, SRTP, ICE send, the hop, the
//     server's receive and track queue.
//   up chain_out_*: our part up to the network end of our chain, from
//     SendFrame (the queue, the send loop, packet building, the handlers);
//     SRTP protect and the socket write follow.
// A packet that never arrives within 1 s is a loss: counted in "lost" and
// taken as infinitely late in the percentiles.
// The UDP hop alone (one sendto from a thread idle for 20 ms to a thread
// waiting in poll) takes tens of microseconds in a virtual machine, so the
// end-to-end figures are bounded below by the machine, not by our code.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <limits>
#include <thread>

#include "bench/bench_goal.h"
#include "client/rtc/media/handler.h"
#include "client/rtc/media/rtp.h"
#include "client/rtc/peer_connection.h"
#include "client/rtc/voice_peer.h"
#include "proto/audio_meta.h"

namespace voxharbor::rtc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool Lo(std::string_view n) { return n == "lo"; }

int64_t Now() { return Clock::now().time_since_epoch().count(); }

bool HasRTP(const Messages& msgs) {
  return std::any_of(msgs.begin(), msgs.end(), [](const Message& m) { return m.kind == PacketKind::kRTP; });
}

// Probe: when the last RTP packet passed the network end of a chain, out
// (before SRTP protect) and in (after SRTP unprotect).
class Probe final : public MediaHandler {
 public:
  void Outgoing(Messages& msgs, const SendFn&) override {
    if (HasRTP(msgs)) out.store(Now());
  }
  void Incoming(Messages& msgs, const SendFn&) override {
    if (HasRTP(msgs)) in.store(Now());
  }
  std::atomic<int64_t> out{0}, in{0};
};

struct Rig {
  std::shared_ptr<PeerConnection> server;
  std::shared_ptr<LocalTrack> down = LocalTrack::Create(OpusCodec(), "audio", "server");
  std::shared_ptr<RtpSender> sender;
  std::shared_ptr<Peer> peer;
  std::mutex mu;
  std::condition_variable cv;
  bool connected = false;
  std::atomic<int64_t> gotAt{0};
  std::atomic<int> gotSeq{0};  // the sequence number of the packet that came at gotAt
  std::shared_ptr<RemoteTrack> upTrack;
  std::shared_ptr<Probe> probe = std::make_shared<Probe>();  // on our connection

  bool Up() {
    server = *PeerConnection::Create(*VoiceRecipe(true, Lo, "127.0.0.1:9987", nullptr), {});
    sender = *server->AddTrack(down);
    server->OnTrack([this](std::shared_ptr<RemoteTrack> t, std::shared_ptr<RtpReceiver>) {
      std::lock_guard lock(mu);
      upTrack = t;
      cv.notify_all();
    });
    Config cfg;
    cfg.IncludeLoopback = true;
    cfg.ServerAddr = "127.0.0.1:9987";
    cfg.InterfaceFilter = Lo;
    cfg.ExtraHandlers = {probe};
    cfg.OnPacket = [this](Packet p) {
      gotAt.store(Now());
      gotSeq.store(p.Seq);
      // The waiter is woken outside the lock, so it never waits for it.
      { std::lock_guard lock(mu); }
      cv.notify_all();
    };
    cfg.OnState = [this](const State& s) {
      std::lock_guard lock(mu);
      connected = connected || s == kStateConnected;
      cv.notify_all();
    };
    peer = Peer::New(std::move(cfg));
    auto offer = server->CreateOffer();
    if (!offer.ok() || server->SetLocalDescription(*offer)) return false;
    server->GatheringComplete()->WaitFor(10s);
    auto answer = peer->HandleOffer(base::Background(), {"offer", server->LocalDescription()->sdp});
    if (!answer.ok() || server->SetRemoteDescription({"answer", answer->SDP})) return false;
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, 10s, [&] { return connected; })) return false;
    lock.unlock();
    for (auto end = Clock::now() + 10s; server->ConnectionState() != PCState::kConnected;) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  ~Rig() {
    if (peer) IgnoreError(peer->Close());
    if (server) IgnoreError(server->Close());
  }
};

// Report writes the percentiles of the sent packets; a packet that never
// arrived (within 1 s) counts as infinitely late, so losses show in p99
// (and, beyond half, in p50) as well as in "lost".
void Report(benchmark::State& state, std::vector<double>& us, std::size_t sent,
            const std::string& prefix = "", const char* lossName = nullptr,
            const char* goalName = nullptr) {
  const std::size_t lost = sent - std::min(sent, us.size());
  us.resize(std::max(sent, us.size()), std::numeric_limits<double>::infinity());
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  state.counters[prefix + "p50_us"] = us[us.size() / 2];
  state.counters[prefix + "p99_us"] = us[us.size() * 99 / 100];
  if (lossName) {
    state.counters["lost"] = double(lost);
    state.counters["lost_pct"] = 100.0 * double(lost) / double(sent);
    // On loopback no packet is lost.
    bench::Goal(state, std::string(lossName) + "_lost", double(lost), bench::AtMost(0), "packets");
  }
  // Our own part of the path: 20 us at p50.
  if (goalName) bench::Goal(state, goalName, us[us.size() / 2], bench::AtMost(20), "us");
}

double Micros(int64_t from, int64_t to) { return static_cast<double>(to - from) / 1000.0; }

void BM_VoiceDownPath(benchmark::State& state) {
  Rig rig;
  if (!rig.Up()) {
    state.SkipWithError("not connected");
    return;
  }
  const uint8_t ext = static_cast<uint8_t>(rig.sender->ExtensionID(kAudioMetaURI));
  std::vector<double> us, ours;
  std::size_t sent = 0;
  uint16_t seq = 0;
  for (auto _ : state) {
    RtpPacket p;
    p.payloadType = kOpusPayloadType;
    p.sequence = ++seq;
    p.timestamp = 960u * seq;
    p.payload.assign(80, 0x5a);
    p.SetExtension(ext, {proto::kMetaTalkStart, 0, 0, 0, 1, static_cast<uint8_t>(seq >> 8),
                         static_cast<uint8_t>(seq), 0, 0, 0, 1});
    rig.gotAt.store(0);
    rig.gotSeq.store(0);
    rig.probe->in.store(0);
    const int64_t t0 = Now();
    IgnoreError(rig.down->WriteRTP(p));
    ++sent;
    // Waited for without spinning: a spinning waiter would take one of the
    // two cores the path's own threads need.
    {
      std::unique_lock lock(rig.mu);
      // Only this packet counts: one that comes late from an earlier
      // round is not taken for it.
      rig.cv.wait_for(lock, 1s, [&] { return rig.gotSeq.load() == seq; });
    }
    const int64_t at = rig.gotSeq.load() == seq ? rig.gotAt.load() : 0;
    const int64_t in = rig.probe->in.load();
    if (at != 0) us.push_back(Micros(t0, at));
    if (at != 0 && in != 0) ours.push_back(Micros(in, at));
    state.PauseTiming();
    std::this_thread::sleep_for(20ms);
    state.ResumeTiming();
  }
  Report(state, us, sent, "", "down");
  Report(state, ours, us.size(), "srtp_in_", nullptr, "down_srtp_in_p50_us");
}
BENCHMARK(BM_VoiceDownPath)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_VoiceUpPath(benchmark::State& state) {
  Rig rig;
  if (!rig.Up()) {
    state.SkipWithError("not connected");
    return;
  }
  std::vector<double> us, ours;
  std::vector<uint8_t> buf(1500);
  // The first frame makes the server's track.
  Frame first;
  first.Payload.assign(80, 1);
  first.Samples = 960;
  first.TalkStart = true;
  rig.peer->SendFrame(first);
  std::shared_ptr<RemoteTrack> track;
  {
    std::unique_lock lock(rig.mu);
    rig.cv.wait_for(lock, 10s, [&] { return rig.upTrack != nullptr; });
    track = rig.upTrack;
  }
  if (!track) {
    state.SkipWithError("no track at the server");
    return;
  }
  track->SetReadDeadline(Clock::now() + 10s);
  (void)track->ReadRTP(buf);  // the first frame
  std::size_t sent = 0;
  uint8_t mark = 2;
  for (auto _ : state) {
    // Each frame's payload carries its own mark, so a packet that comes
    // late is never taken for the one waited for.
    mark = mark == 255 ? 2 : uint8_t(mark + 1);
    Frame f;
    f.Payload.assign(80, mark);
    f.Samples = 960;
    rig.probe->out.store(0);
    const int64_t t0 = Now();
    rig.peer->SendFrame(std::move(f));
    ++sent;
    track->SetReadDeadline(Clock::now() + 1s);
    bool got = false;
    for (;;) {
      auto n = track->ReadRTP(buf);
      if (!n.ok()) break;
      auto p = ParseRTP(std::span<const uint8_t>(buf.data(), *n));
      if (!p.ok() || p->payload.empty()) continue;
      if (p->payload[0] == mark) {
        got = true;
        break;
      }
    }
    const int64_t t1 = Now();
    const int64_t out = rig.probe->out.load();
    if (got) us.push_back(Micros(t0, t1));
    if (got && out != 0) ours.push_back(Micros(t0, out));
    state.PauseTiming();
    std::this_thread::sleep_for(20ms);
    state.ResumeTiming();
  }
  Report(state, us, sent, "", "up");
  Report(state, ours, us.size(), "chain_out_", nullptr, "up_chain_out_p50_us");
}
BENCHMARK(BM_VoiceUpPath)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace voxharbor::rtc

// links: vh_rtc vh_base
// The WebRTC endpoint's hot paths: SRTP protect + send and receive +
// unprotect of 160-byte voice packets over a loopback UDP socket pair,
// H.264 packetization of a 200 KB access unit of random slice data, and connection set-up on
// loopback from offer to "connected".
// Goals: a voice packet both ways (protect, send, receive, unprotect) within
// the voice path's budget of our part, 20 us each way (bench_voice_path):
// 40 us. Packetizing at least at the highest bit rate a share can be set
// to, 500,000 kbit/s: 62.5 MB/s. Set-up is not on a timed path: no goal.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <random>

#include "bench/bench_goal.h"
#include "client/rtc/h264_packetizer.h"
#include "client/rtc/media/rtp.h"
#include "client/rtc/peer_connection.h"
#include "client/rtc/transport/srtp_session.h"

namespace voxharbor::rtc {
namespace {

using namespace std::chrono_literals;

SrtpKeys Keys(bool flip) {
  SrtpKeys k;
  k.profile = SrtpProfile::kAes128CmSha1_80;
  std::vector<uint8_t> a(16, 0x11), b(16, 0x22), sa(14, 0x33), sb(14, 0x44);
  k.localKey = flip ? b : a;
  k.localSalt = flip ? sb : sa;
  k.remoteKey = flip ? a : b;
  k.remoteSalt = flip ? sa : sb;
  return k;
}

void BM_SrtpVoiceSendReceive(benchmark::State& state) {
  auto tx = SrtpSession::Create(Keys(false));
  auto rx = SrtpSession::Create(Keys(true));
  int s = socket(AF_INET, SOCK_DGRAM, 0), r = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(r, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(r, reinterpret_cast<sockaddr*>(&addr), &len);
  connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  RtpPacket p;
  p.payloadType = 111;
  p.ssrc = 1234;
  p.payload.assign(160, 0x5a);
  p.SetExtension(1, {0x02, 0x00});
  std::vector<uint8_t> buf, in(1500);
  uint16_t seq = 0;
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    p.sequence = seq++;
    p.timestamp += 960;
    buf.clear();
    AppendRTP(p, buf);
    if ((*tx)->ProtectRtp(buf)) state.SkipWithError("protect");
    send(s, buf.data(), buf.size(), 0);
    ssize_t n = recv(r, in.data(), in.size(), 0);
    in.resize(static_cast<size_t>(n));
    if ((*rx)->UnprotectRtp(in)) state.SkipWithError("unprotect");
    in.resize(1500);
  }
  state.SetItemsProcessed(state.iterations());
  bench::Goal(state, "srtp_voice_send_receive_us", wall.SecondsPerIteration() * 1e6, bench::AtMost(40), "us");
  close(s);
  close(r);
}
BENCHMARK(BM_SrtpVoiceSendReceive);

// An access unit as an encoder writes it: random slice bytes (so the
// start-code search looks at every byte, as with real video) with
// emulation prevention, so no start code appears inside a NAL unit.
std::vector<uint8_t> RealisticAU() {
  std::mt19937 rng(42);
  std::vector<uint8_t> au;
  for (size_t nal : {20, 5, 199000, 1000}) {
    au.insert(au.end(), {0, 0, 0, 1});
    const size_t start = au.size();
    au.push_back(nal == 20 ? 0x67 : nal == 5 ? 0x68 : 0x65);
    while (au.size() < start + nal) {
      auto b = static_cast<uint8_t>(rng());
      const size_t n = au.size();
      if (b <= 3 && au[n - 1] == 0 && au[n - 2] == 0) au.push_back(3);  // emulation prevention
      au.push_back(b);
    }
  }
  return au;
}

void BM_H264Packetize200KB(benchmark::State& state) {
  const std::vector<uint8_t> au = RealisticAU();
  H264Packetizer pkz(102, 0, 0, 0);
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    auto pkts = pkz.Packetize(au, 3000);
    benchmark::DoNotOptimize(pkts.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * au.size()));
  bench::Goal(state, "h264_packetize_MB_per_s", static_cast<double>(au.size()) / wall.SecondsPerIteration() / 1e6,
              bench::AtLeast(62.5), "MB/s");
}
BENCHMARK(BM_H264Packetize200KB);

struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool up = false;
  void Attach(PeerConnection& pc) {
    pc.OnConnectionStateChange([this](PCState s) {
      std::lock_guard lock(mu);
      up = up || s == PCState::kConnected;
      cv.notify_all();
    });
  }
  bool Wait() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return up; });
  }
};

// Offer to "connected" on both sides; p50 and p90 in milliseconds.
void BM_ConnectionSetupLoopback(benchmark::State& state) {
  std::vector<double> ms;
  auto lo = [](std::string_view n) { return n == "lo"; };
  for (auto _ : state) {
    auto a = *PeerConnection::Create(*VoiceRecipe(true, lo, "127.0.0.1", nullptr), {});
    auto b = *PeerConnection::Create(*VoiceRecipe(true, lo, "127.0.0.1", nullptr), {});
    Waiter wa, wb;
    wa.Attach(*a);
    wb.Attach(*b);
    auto start = std::chrono::steady_clock::now();
    IgnoreError(a->AddTrack(LocalTrack::Create(OpusCodec(), "audio", "voxharbor")).error());
    auto offer = a->CreateOffer();
    IgnoreError(a->SetLocalDescription(*offer));
    a->GatheringComplete()->WaitFor(10s);
    IgnoreError(b->SetRemoteDescription({"offer", a->LocalDescription()->sdp}));
    auto answer = b->CreateAnswer();
    IgnoreError(b->SetLocalDescription(*answer));
    b->GatheringComplete()->WaitFor(10s);
    IgnoreError(a->SetRemoteDescription({"answer", b->LocalDescription()->sdp}));
    if (!wa.Wait() || !wb.Wait()) state.SkipWithError("not connected");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    state.PauseTiming();
    IgnoreError(a->Close());
    IgnoreError(b->Close());
    state.ResumeTiming();
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
    bench::NoGoal("connection_setup_loopback_p50_ms", ms[ms.size() / 2], "ms");
  }
}
BENCHMARK(BM_ConnectionSetupLoopback)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace voxharbor::rtc

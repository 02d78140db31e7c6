// links: vh_rtc vh_base
// Cost of the media transport: SRTP protect and unprotect of 160-byte voice
// packets (one direction each, as a sender and a receiver do them), the same
// with the datagram going through ICE over loopback, and the set-up of ICE
// plus the DTLS handshake between two transports on loopback. "pps" of the
// SRTP benchmark is packets per second on one core; over ICE it counts the
// packets sent and delivered per second of real time with two threads at
// work (this sender and the receiving transport's thread). The set-up time
// is per connection.
// Goals: SRTP of a voice packet both ways within the voice path's budget of
// our part, 20 us each way (bench_voice_path): 40 us; over ICE on loopback
// every packet arrives, as on the voice path. Set-up is not on a timed
// path: no goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_goal.h"
#include "client/rtc/transport/certificate.h"
#include "client/rtc/transport/dtls_transport.h"
#include "client/rtc/transport/ice_transport.h"
#include "client/rtc/transport/srtp_session.h"

namespace voxharbor::rtc {
namespace {

std::pair<SrtpKeys, SrtpKeys> Keys(SrtpProfile profile) {
  size_t salt = profile == SrtpProfile::kAeadAes128Gcm ? 12 : 14;
  SrtpKeys a, b;
  a.profile = b.profile = profile;
  a.localKey = b.remoteKey = std::vector<uint8_t>(16, 1);
  a.localSalt = b.remoteSalt = std::vector<uint8_t>(salt, 2);
  a.remoteKey = b.localKey = std::vector<uint8_t>(16, 3);
  a.remoteSalt = b.localSalt = std::vector<uint8_t>(salt, 4);
  return {a, b};
}

std::vector<uint8_t> Voice(uint16_t seq) {
  // A 12-byte RTP header (payload type 111) and 160 bytes of payload.
  std::vector<uint8_t> p(12 + 160, 0x5a);
  const uint8_t header[12] = {0x80, 111, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                              0, 0, 0, 0, 1, 2, 3, 4};
  std::copy(std::begin(header), std::end(header), p.begin());
  return p;
}

void BM_SrtpProtectUnprotect(benchmark::State& state) {
  auto profile = state.range(0) == 0 ? SrtpProfile::kAes128CmSha1_80 : SrtpProfile::kAeadAes128Gcm;
  if (profile == SrtpProfile::kAeadAes128Gcm && !SrtpGcmSupported()) {
    state.SkipWithError("no GCM in this libsrtp");
    return;
  }
  auto [ka, kb] = Keys(profile);
  auto tx = SrtpSession::Create(ka).value();
  auto rx = SrtpSession::Create(kb).value();
  uint16_t seq = 0;
  std::vector<uint8_t> pkt;
  pkt.reserve(256);
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    pkt = Voice(seq++);
    if (tx->ProtectRtp(pkt) || rx->UnprotectRtp(pkt)) {
      state.SkipWithError("srtp failed");
      break;
    }
    benchmark::DoNotOptimize(pkt.data());
  }
  state.counters["pps"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate);
  state.SetLabel(std::string(SrtpProfileName(profile)));
  bench::Goal(state, std::string("srtp_protect_unprotect_") + std::string(SrtpProfileName(profile)) + "_us",
              wall.SecondsPerIteration() * 1e6, bench::AtMost(40), "us");
}
BENCHMARK(BM_SrtpProtectUnprotect)->Arg(0)->Arg(1);

IceConfig Lo(IceRole role) {
  IceConfig c;
  c.role = role;
  c.networkTypes = {.udp4 = true};
  c.interfaceFilter = [](std::string_view n) { return n == "lo"; };
  c.includeLoopback = true;
  return c;
}

// Link: two connected ICE transports, optionally with DTLS on top.
struct Link {
  std::mutex mu;
  std::condition_variable cv;
  bool iceA = false, iceB = false, dtlsA = false, dtlsB = false, failed = false;
  std::atomic<uint64_t> received{0};
  std::atomic<DtlsTransport*> da{nullptr}, db{nullptr};
  std::unique_ptr<SrtpSession> rx;
  std::unique_ptr<IceTransport> a, b;

  IceCallbacks Callbacks(bool isA) {
    IceCallbacks cb;
    cb.onCandidate = [this, isA](std::string c) {
      auto& other = isA ? b : a;
      if (other) benchmark::DoNotOptimize(other->AddRemoteCandidate(c).ok());
    };
    cb.onState = [this, isA](const State& s) {
      std::lock_guard lock(mu);
      if (s == "connected") (isA ? iceA : iceB) = true;
      if (s == "failed") failed = true;
      cv.notify_all();
    };
    cb.onData = [this, isA](std::span<const uint8_t> d) {
      if (ClassifyPacket(d) == PacketClass::kDtls) {
        if (auto* t = (isA ? da : db).load()) t->HandleDatagram(d);
        return;
      }
      if (rx) {
        std::vector<uint8_t> pkt(d.begin(), d.end());
        if (!rx->UnprotectRtp(pkt)) received++;
      }
    };
    return cb;
  }
  bool Up() {
    a = IceTransport::Create(Lo(IceRole::kControlling), Callbacks(true)).value();
    b = IceTransport::Create(Lo(IceRole::kControlled), Callbacks(false)).value();
    if (a->SetRemoteCredentials(b->LocalUfrag(), b->LocalPwd()) ||
        b->SetRemoteCredentials(a->LocalUfrag(), a->LocalPwd()) || a->StartGathering() ||
        b->StartGathering()) {
      return false;
    }
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return (iceA && iceB) || failed; }) &&
           !failed;
  }
  void Down() {
    if (a) a->Close();
    if (b) b->Close();
  }
};

void BM_SrtpOverIceLoopback(benchmark::State& state) {
  Link l;
  auto [ka, kb] = Keys(SrtpProfile::kAes128CmSha1_80);
  l.rx = SrtpSession::Create(kb).value();
  if (!l.Up()) {
    state.SkipWithError("ice did not connect");
    l.Down();
    return;
  }
  auto tx = SrtpSession::Create(ka).value();
  uint16_t seq = 0;
  uint64_t sent = 0, failed = 0, stalls = 0;
  for (auto _ : state) {
    auto pkt = Voice(seq++);
    if (tx->ProtectRtp(pkt) || l.a->Send(pkt)) {
      failed++;  // not a packet sent: not counted as one
      continue;
    }
    sent++;
    // Keep the socket buffer from overflowing: at most 256 in flight. Lost
    // packets never arrive, so the wait gives up after 50 ms without
    // progress instead of spinning for ever.
    uint64_t seen = l.received.load();
    auto since = std::chrono::steady_clock::now();
    while (sent - l.received.load() > 256) {
      if (l.received.load() != seen) {
        seen = l.received.load();
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since > std::chrono::milliseconds(50)) {
        stalls++;
        break;
      }
      std::this_thread::yield();
    }
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (l.received.load() < sent && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  state.SetItemsProcessed(static_cast<int64_t>(sent));
  state.counters["pps"] = benchmark::Counter(static_cast<double>(l.received.load()), benchmark::Counter::kIsRate);
  state.counters["delivered_pct"] =
      sent == 0 ? 0 : 100.0 * static_cast<double>(l.received.load()) / static_cast<double>(sent);
  state.counters["send_failed"] = static_cast<double>(failed);
  state.counters["stalls"] = static_cast<double>(stalls);
  bench::Goal(state, "srtp_over_ice_lost", static_cast<double>(sent - std::min(sent, l.received.load())),
              bench::AtMost(0), "packets");
  l.Down();
}
BENCHMARK(BM_SrtpOverIceLoopback)->UseRealTime();

void BM_IceDtlsSetup(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    Link l;
    auto ca = *Certificate::Generate();
    auto cb = *Certificate::Generate();
    auto mk = [&](DtlsRole role, std::shared_ptr<const Certificate> c, std::string fp,
                  IceTransport** ice, bool isA) {
      DtlsConfig cfg;
      cfg.role = role;
      cfg.certificate = std::move(c);
      cfg.remoteFingerprint = std::move(fp);
      DtlsCallbacks cbs;
      cbs.onState = [&l, isA](const State& s) {
        std::lock_guard lock(l.mu);
        if (s == "connected") (isA ? l.dtlsA : l.dtlsB) = true;
        if (s == "failed") l.failed = true;
        l.cv.notify_all();
      };
      return DtlsTransport::Create(
                 cfg, [ice](std::span<const uint8_t> d) { return (*ice)->Send(d); }, cbs)
          .value();
    };
    IceTransport* ia = nullptr;
    IceTransport* ib = nullptr;
    auto da = mk(DtlsRole::kServer, ca, cb->Fingerprint(), &ia, true);
    auto db = mk(DtlsRole::kClient, cb, ca->Fingerprint(), &ib, false);
    l.da = da.get();
    l.db = db.get();
    bool up = l.Up();
    ia = l.a.get();
    ib = l.b.get();
    if (up) {
      da->Start();
      db->Start();
      std::unique_lock lock(l.mu);
      up = l.cv.wait_for(lock, std::chrono::seconds(10),
                         [&] { return (l.dtlsA && l.dtlsB) || l.failed; }) &&
           !l.failed;
    }
    auto t1 = std::chrono::steady_clock::now();
    l.Down();
    if (!up) {
      state.SkipWithError("set-up failed");
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  if (!ms.empty()) {
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
    bench::NoGoal("ice_dtls_setup_p50_ms", ms[ms.size() / 2], "ms");
  }
}
BENCHMARK(BM_IceDtlsSetup)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace voxharbor::rtc

// links: vh_core vh_fakeserver vh_signal vh_rtc vh_proto vh_audio vh_audio_device vh_base
// Voice through the whole client against the fake server, which runs in a
// child process of its own (its threads stay out of the figures): the
// real engine on the timer-paced null sound system, the real voice peer
// over loopback.
//   Idle: connected, silent input, voice activation, 8 other users in the
//     channel, 30 s: the CPU share of each of the client's threads (the
//     null system's timer threads stand in for the sound server's
//     callbacks and count as the client's), the largest and the sum.
//   MouthToEar: continuous transmission at the defaults otherwise; the
//     server echoes every voice packet back as another user. A 20 ms
//     burst every 300 ms, 50 onsets: capture entry (one period before
//     its capture callback) to playback exit (one period after its pull),
//     on the steady clock. Each burst is four 5 ms tones, each one of four
//     pitches: its number (mod 256) is read back from what is heard, so an
//     onset is matched to the burst it came from whatever the delay, never
//     to the nearest one. p50, p99 (goals: 45 ms plus the round trip,
//     60 ms), bursts never heard, the link's round trip, the terms
//     of the client's own estimate ("estMouthToEarMs"), and what moved the
//     echo's jitter buffer during the measurement (periods served, drift
//     drops and insertions, underruns, concealed and late frames).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <numbers>
#include <set>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "bench/bench_goal.h"
#include "bench/bench_threads.h"
#include "bench/bench_welcome.h"
#include "client/audio/denoise/denoiser.h"
#include "client/audio/engine.h"
#include "client/audio/internal/device/null.h"
#include "client/core/client.h"
#include "client/core/core_test_util.h"
#include "proto/messages.h"
#include "tests/fakeserver/fakeserver.h"
#include "tests/fakeserver/voice_server.h"

namespace voxharbor::core {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
namespace device = audio::device;

constexpr uint32_t kSelf = 1, kEcho = 2;

std::string J(const auto& v) { return base::json::Marshal(v).value_or(std::string()); }

// The burst code: four 5 ms tones, the pitch of each one base-4 digit of
// the burst's number mod 256, most significant first.
constexpr double kPitches[4] = {600, 1000, 1500, 2200};
constexpr int64_t kTone = 5 * 48;  // samples per tone at 48 kHz
constexpr int kDigits = 4;
constexpr int kCodes = 256;

double burstSample(int number, int64_t k) {
  const int digit = (number % kCodes >> (2 * (kDigits - 1 - int(k / kTone)))) & 3;
  return 0.3 * std::sin(2 * std::numbers::pi * kPitches[digit] * double(k) / 48000);
}

// goertzel: the power of one pitch in a window of samples.
double goertzel(const float* x, std::size_t n, double hz) {
  const double w = 2 * std::numbers::pi * hz / 48000, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// readCode: the burst number (mod 256) in the samples from a heard onset
// on, the strongest pitch of each tone's window.
int readCode(const std::vector<float>& x) {
  int code = 0;
  for (int d = 0; d < kDigits; ++d) {
    const float* w = x.data() + d * kTone;
    int best = 0;
    double bestPower = -1;
    for (int p = 0; p < 4; ++p) {
      // The middle of each window: an onset read a little early or late
      // still falls on the right tone.
      const double power = goertzel(w + kTone / 4, kTone / 2, kPitches[p]);
      if (power > bestPower) bestPower = power, best = p;
    }
    code = code << 2 | best;
  }
  return code;
}

proto::User userOf(uint32_t sid) {
  proto::User u;
  u.Session = sid;
  u.UID = "uid" + std::to_string(sid);
  u.Nick = "user " + std::to_string(sid);
  u.Channel = 1;
  u.Role = "user";
  return u;
}

// serve runs in the child: a fake server whose address goes up `addrOut`,
// one session with the welcome, the voice offer and its answer, every
// request answered, echoing voice when asked, until `ctl` closes.
[[noreturn]] void serve(int addrOut, int ctl, bool echo) {
  {
    fakeserver::FakeServer server;
    const std::string addr = server.Address() + "\n";
    if (write(addrOut, addr.data(), addr.size()) < 0) _exit(2);
    close(addrOut);
    auto srv = server.Accept(30s);
    if (!srv) _exit(3);
    auto hello = srv->NextOf("hello", 30s);
    if (!hello) _exit(4);
    proto::Welcome w = bench::LobbyWelcome(kSelf);
    for (uint32_t sid = kSelf; sid <= kSelf + 8; ++sid) w.Users.push_back(userOf(sid));
    srv->Reply(hello->id, J(w));
    fakeserver::VoiceServer vs;
    if (echo) vs.Echo(kEcho);
    srv->Event("rtc.offer", vs.OfferJSON());
    std::atomic<bool> stop{false};
    std::thread watch([&] {
      char c;
      while (read(ctl, &c, 1) > 0) {
      }
      stop = true;
    });
    while (!stop) {
      auto env = srv->NextEnvelope(50ms);
      if (!env || env->id == 0) continue;
      if (env->t == "rtc.answer") (void)vs.Answer(env->d);
      srv->Reply(env->id);
    }
    watch.join();
  }
  _exit(0);
}

// Child: the fake server's process.
struct Child {
  pid_t pid = -1;
  int ctl = -1;
  std::string addr;

  bool Start(bool echo) {
    int a[2], c[2];
    if (pipe(a) != 0 || pipe(c) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      close(a[0]);
      close(c[1]);
      serve(a[1], c[0], echo);
    }
    close(a[1]);
    close(c[0]);
    ctl = c[1];
    char buf[128];
    ssize_t n = 0;
    while (n < static_cast<ssize_t>(sizeof buf) - 1) {
      const ssize_t r = read(a[0], buf + n, 1);
      if (r <= 0 || buf[n] == '\n') break;
      ++n;
    }
    close(a[0]);
    addr.assign(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    return !addr.empty();
  }
  ~Child() {
    if (ctl >= 0) close(ctl);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

// Rig: the client, its null sound system and the server child.
struct Rig {
  std::shared_ptr<device::NullSystem> sys = std::make_shared<device::NullSystem>(device::NullSystem::Pacing::kTimer);
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  TempDir dir;
  Child child;
  std::unique_ptr<Client> client;
  audio::Engine* engine = nullptr;  // owned by the client

  bool Start(bool echo, const std::string& mode) {
    if (!child.Start(echo)) return false;
    Options opts;
    opts.ConfigDir = dir.path();
    opts.Emitter = emitter;
    opts.Version = "1.0.0";
    opts.shutdownWait = 5s;
    auto sys = this->sys;
    opts.NewAudio = [this, sys](Callbacks cb, const AudioConfig& cfg) -> base::Result<EnginePtr> {
      audio::EngineOptions o;
      o.backend = [sys]() { return device::OpenNull(sys); };
      auto e = std::make_shared<audio::Engine>(std::move(cb), cfg, o);
      engine = e.get();
      return EnginePtr(e);
    };
    auto c = Client::New(std::move(opts));
    if (!c.ok()) return false;
    client = std::move(*c);
    Settings s = client->GetSettings();
    s.Audio.MicConsent = "granted";
    s.Audio.TransmitMode = mode;
    if (client->UpdateSettings(s)) return false;
    ConnectRequest req;
    req.Address = child.addr;
    req.Nick = "me";
    if (client->Connect(req)) return false;
    const auto end = SteadyClock::now() + 20s;
    while (SteadyClock::now() < end) {
      if (client->GetState().Conn.MediaUp) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  ~Rig() {
    if (client) client->Shutdown();
  }
};

void Idle(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig;
    if (!rig.Start(false, std::string(audio::kTransmitVAD))) {
      state.SkipWithError("the client did not connect with voice");
      return;
    }
    std::this_thread::sleep_for(2s);  // past the start-up work
    const auto before = bench::ThreadTimes();
    const auto t0 = SteadyClock::now();
    std::this_thread::sleep_for(30s);
    const auto after = bench::ThreadTimes();
    const double secs = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    double maxPct = 0, sumPct = 0;
    for (const auto& [tid, nt] : after) {
      auto b = before.find(tid);
      const long was = b == before.end() ? 0 : b->second.ticks;
      const double pct = 100.0 * static_cast<double>(nt.ticks - was) / tick / secs;
      sumPct += pct;
      if (pct > 0) std::printf("  thread %d (%s) %.2f %%\n", tid, nt.name.c_str(), pct);
      maxPct = std::max(maxPct, pct);
    }
    state.counters["max_thread_pct"] = maxPct;
    state.counters["sum_pct"] = sumPct;
    state.counters["threads"] = static_cast<double>(after.size());
    // No budget is set for a silent call; the busiest thread and the sum
    // are printed for a reader to compare runs.
    bench::NoGoal("idle_call_busiest_thread_cpu_pct", maxPct, "% of a core");
    bench::NoGoal("idle_call_all_threads_cpu_pct", sumPct, "% of a core");
  }
}

void MouthToEar(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig;
    // Entry times of burst onsets and exit times of heard onsets, both on
    // the steady clock, in ms.
    std::mutex mu;
    std::vector<double> entered;  // by burst number
    std::vector<std::pair<double, int>> heard;  // onset time and the code read
    const double period = 10.0;
    const int64_t every = 300 * 48, len = kDigits * kTone;
    int64_t inPos = 0;
    bool quiet = true;
    int64_t quietRun = 0;
    std::vector<float> onsetSamples;  // from the last heard onset on, until its code is read
    double onsetAt = 0;
    bool reading = false;
    auto ms = [](SteadyClock::time_point t) {
      return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
    };
    rig.sys->SetCaptureSource([&](std::span<float> s) {
      const double at = ms(SteadyClock::now()) - period;  // the buffer's first sample entered then
      for (std::size_t i = 0; i < s.size(); ++i, ++inPos) {
        const int64_t k = inPos % every;
        const int number = static_cast<int>(inPos / every);
        if (k == 0) {
          std::lock_guard lk(mu);
          entered.push_back(at + static_cast<double>(i) / 48.0);
        }
        s[i] = k < len ? static_cast<float>(burstSample(number, k)) : 0.0f;
      }
    });
    rig.sys->SetPlaybackTap([&](std::span<const float> s) {
      const double at = ms(SteadyClock::now()) + period;  // the buffer's first frame leaves then
      for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        const bool loud = std::fabs(s[i]) > 0.05f;
        if (loud && quiet && quietRun > 100 * 48) {
          onsetAt = at + static_cast<double>(i / 2) / 48.0;
          onsetSamples.clear();
          reading = true;
        }
        if (reading) {
          onsetSamples.push_back(s[i]);
          if (onsetSamples.size() == static_cast<std::size_t>(len)) {
            reading = false;
            std::lock_guard lk(mu);
            heard.emplace_back(onsetAt, readCode(onsetSamples));
          }
        }
        quiet = !loud;
        quietRun = loud ? 0 : quietRun + 1;
      }
    });
    if (!rig.Start(true, std::string(audio::kTransmitContinuous))) {
      state.SkipWithError("the client did not connect with voice");
      return;
    }
    std::this_thread::sleep_for(2s);  // the jitter buffer settles
    double measureFrom = 0;
    {
      std::lock_guard lk(mu);
      heard.clear();
      measureFrom = ms(SteadyClock::now());
    }
    // What moves the jitter buffer's depth over the measurement: capture
    // and playback periods served by the null system's timers (a timer
    // more than two periods late skips ahead instead of bursting), and the
    // buffer's own drift drops and insertions, underruns and late packets.
    const audio::Counters c0 = rig.engine ? rig.engine->Counters() : audio::Counters{};
    const uint64_t cap0 = rig.engine ? rig.engine->shared().capCalls.load() : 0;
    const uint64_t pb0 = rig.engine ? rig.engine->shared().pbCalls.load() : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(300 * 52));
    if (rig.engine) {
      const audio::Counters c1 = rig.engine->Counters();
      state.counters["cap_periods"] = static_cast<double>(rig.engine->shared().capCalls.load() - cap0);
      state.counters["pb_periods"] = static_cast<double>(rig.engine->shared().pbCalls.load() - pb0);
      state.counters["drift_drops"] = static_cast<double>(c1.DriftDrops - c0.DriftDrops);
      state.counters["drift_inserts"] = static_cast<double>(c1.DriftInserts - c0.DriftInserts);
      state.counters["underruns"] = static_cast<double>(c1.Underruns - c0.Underruns);
      state.counters["plc"] = static_cast<double>(c1.PLC - c0.PLC);
      state.counters["late"] = static_cast<double>(c1.Late - c0.Late);
    }
    std::vector<double> delays;
    int unreadable = 0, lostBursts = 0;
    std::set<int> matched;
    {
      std::lock_guard lk(mu);
      // The onset belongs to the last burst with its code that entered
      // before it was heard.
      for (auto [h, code] : heard) {
        int match = -1;
        for (int n = static_cast<int>(entered.size()) - 1; n >= 0; --n) {
          if (n % kCodes == code && entered[n] < h) {
            match = n;
            break;
          }
        }
        if (match < 0) {
          ++unreadable;
          continue;
        }
        delays.push_back(h - entered[match]);
        matched.insert(match);
      }
      // The bursts that entered after the settling time and had a second
      // to come back.
      const double to = ms(SteadyClock::now()) - 1000;
      for (int n = 0; n < static_cast<int>(entered.size()); ++n) {
        lostBursts += entered[n] >= measureFrom && entered[n] < to && !matched.count(n);
      }
    }
    std::sort(delays.begin(), delays.end());
    if (delays.empty()) {
      state.SkipWithError("no echo was heard");
      return;
    }
    state.counters["onsets"] = static_cast<double>(delays.size());
    state.counters["onsets_unreadable"] = unreadable;
    // Bursts sent and never heard (or heard without a readable code) are
    // lost, not left out.
    state.counters["bursts_lost"] = lostBursts;
    state.counters["p50_ms"] = delays[delays.size() / 2];
    state.counters["p99_ms"] = delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
    // The terms: the last "stats" the client sent, and its jitter buffer.
    auto stats = rig.emitter->Named("stats");
    if (!stats.empty()) {
      const auto& st = stats.back().payload;
      state.counters["rtt_ms"] = st["rttMs"].get<double>();
      state.counters["est_ms"] = st["estMouthToEarMs"].get<double>();
      state.counters["playback_ms"] = st["audio"]["playbackLatencyMs"].get<double>();
      state.counters["capture_ms"] = st["audio"]["captureLatencyMs"].get<double>();
      state.counters["jitter_buffer_ms"] = st["audio"]["jitterBufferMs"].get<double>();
    }
    std::vector<audio::SpeakerDebug> dbg;
    if (rig.engine) rig.engine->DebugSpeakers(dbg);
    for (const auto& d : dbg) {
      if (d.ID != kEcho) continue;
      state.counters["jb_target_ms"] = d.TargetMs;
      state.counters["jb_depth_ms"] = d.DepthMs;
      state.counters["jb_jitter_ms"] = d.JitterMs;
      state.counters["jb_cushion_ms"] = d.CushionMs;
    }
    state.counters["denoiser_ms"] = audio::denoise::kDelayMs;
    const double rtt = state.counters.count("rtt_ms") ? double(state.counters["rtt_ms"]) : 0;
    bench::Goal(state, "mouth_to_ear_p50_ms", delays[delays.size() / 2], bench::AtMost(45 + rtt), "ms");
    bench::Goal(state, "mouth_to_ear_p99_ms", state.counters["p99_ms"], bench::AtMost(60), "ms");
  }
}

BENCHMARK(Idle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(MouthToEar)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace voxharbor::core

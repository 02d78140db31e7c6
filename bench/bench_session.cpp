// links: vh_core vh_fakeserver vh_signal vh_proto vh_base
// The client core's session against the fake server over loopback TLS:
//   Snapshot10k: the "state" snapshot of 10,000 users (each with own
//     preferences) in 10,000 channels after one user changed, taken as the
//     state loop takes it: the time the client lock is held for the copy,
//     the build (sorting and views), the encoding into the text the emitter
//     gets (as the state loop writes it, and beside it the whole text
//     written record by record), the loop's comparison of that text with
//     the last one, the lists' return for the next copy (with the places
//     of their records), and the JSON size. Goals: 12 ms in all, 3 ms locked.
//     The first snapshot, which takes every record, is timed apart.
//     Every step also in this thread's CPU time ("_cpu_ms"), which a
//     loaded machine does not inflate.
//   UserUpdateStorm: 1,000 "user.update" events a second for 5 s: "state"
//     events per second, the event queue's peak, a request's (a poke's)
//     round trip during the storm (p50/p99) and the CPU share of the client's threads.
//   SyncAudio10k: the audio sync with 10,000 users, nothing changed.
//   JoinBurst: 10,000 "user.join" events sent at once; the time per join
//     of the first and of the last thousand (equal when no join passes
//     over all users).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "bench/bench_goal.h"
#include "bench/bench_threads.h"
#include "bench/bench_welcome.h"
#include "client/core/client.h"
#include "client/core/core_test_util.h"
#include "client/core/session/state_text.h"
#include "proto/messages.h"
#include "tests/fakeserver/fakeserver.h"

namespace voxharbor::core {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int kUsers = 10000;
constexpr int kChannels = 10000;

double msSince(SteadyClock::time_point t0) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
}

// threadCPUms: this thread's CPU time; on a loaded machine the wall time
// of a step includes the time the thread waited for a core.
double threadCPUms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// CountingEmitter counts "state" events, and those that came less than
// one interval (33 ms) after the one before, and keeps nothing else.
class CountingEmitter final : public Emitter {
 public:
  void Emit(const std::string& event, const base::json::Json&) override { count(event); }
  void EmitJSON(const std::string& event, const std::string&) override { count(event); }
  std::atomic<int> states{0};
  std::atomic<int> early{0};

 private:
  void count(const std::string& event) {
    if (event != "state") return;
    const auto now = SteadyClock::now();
    std::lock_guard lk(mu);
    if (states.load() > 0 && now - last < 33ms) early.fetch_add(1);
    last = now;
    states.fetch_add(1);
  }

  std::mutex mu;
  SteadyClock::time_point last;
};

std::string J(const auto& v) { return base::json::Marshal(v).value_or(std::string()); }

proto::User userOf(uint32_t sid) {
  proto::User u;
  u.Session = sid;
  u.UID = "uid" + std::to_string(sid);
  u.Nick = (sid % 2 ? "User " : "user ") + std::to_string(sid);
  u.Channel = 1 + sid % kChannels;
  u.Role = "user";
  u.Client = "voxharbor-desktop/1.0";
  u.Platform = "linux/amd64";
  u.ConnectedAt = 1700000000000 + sid;
  return u;
}

// Rig: a client connected to a fake server. The server's events are sent
// by the benchmark; requests are answered by a thread of the rig.
struct Rig {
  fakeserver::FakeServer server;
  std::shared_ptr<CountingEmitter> emitter = std::make_shared<CountingEmitter>();
  TempDir dir;
  std::unique_ptr<Client> client;
  std::shared_ptr<fakeserver::Session> srv;
  std::thread answer;
  std::atomic<bool> stop{false};

  bool Start() {
    Options opts;
    opts.ConfigDir = dir.path();
    opts.Emitter = emitter;
    opts.Version = "1.0.0";
    opts.shutdownWait = 5s;
    auto c = Client::New(std::move(opts));
    if (!c.ok()) return false;
    client = std::move(*c);
    ConnectRequest req;
    req.Address = server.Address();
    req.Nick = "me";
    auto done = std::async(std::launch::async, [&] { return client->Connect(req); });
    srv = server.Accept(10s);
    if (!srv) return false;
    auto hello = srv->NextOf("hello", 10s);
    if (!hello) return false;
    proto::Welcome w = bench::LobbyWelcome(1);
    proto::User me = userOf(1);
    me.Nick = "me";
    w.Users = {me};
    srv->Reply(hello->id, J(w));
    if (done.get()) return false;
    // Every request is answered at once with an empty "ok".
    answer = std::thread([this] {
      while (!stop.load()) {
        auto env = srv->NextEnvelope(50ms);
        if (env && env->id != 0) srv->Reply(env->id);
      }
    });
    return true;
  }

  // WaitRev waits until the client applied the changes up to rev.
  bool WaitRev(uint64_t rev, std::chrono::milliseconds limit = 60s) {
    const auto end = SteadyClock::now() + limit;
    while (ClientPeer::Rev(*client) < rev) {
      if (SteadyClock::now() > end) return false;
      std::this_thread::sleep_for(100us);
    }
    return true;
  }

  // Fill adds the channels and users, each user with own preferences.
  bool Fill() {
    Settings s = client->GetSettings();
    for (uint32_t sid = 2; sid <= kUsers; ++sid) {
      UserPrefs p;
      p.Volume = 0.5f + float(sid % 10) / 10;
      p.Muted = sid % 7 == 0;
      p.Note = sid % 5 == 0 ? "note " + std::to_string(sid) : "";
      s.Users["uid" + std::to_string(sid)] = p;
    }
    if (client->UpdateSettings(s)) return false;
    uint64_t rev = ClientPeer::Rev(*client);
    for (uint64_t id = 2; id <= kChannels; ++id) {
      proto::Channel ch;
      ch.ID = id;
      ch.Parent = id <= 100 ? 0 : 1 + id % 100;
      ch.Name = (id % 3 ? "Room " : "room ") + std::to_string(id);
      ch.Sort = int(id % 17);
      srv->Event("ch.add", J(ch));
    }
    for (uint32_t sid = 2; sid <= kUsers; ++sid) srv->Event("user.join", J(userOf(sid)));
    return WaitRev(rev + (kChannels - 1) + (kUsers - 1));
  }

  ~Rig() {
    stop.store(true);
    if (answer.joinable()) answer.join();
    if (client) client->Shutdown();
  }
};

void Snapshot10k(benchmark::State& state) {
  Rig rig;
  if (!rig.Start() || !rig.Fill()) {
    state.SkipWithError("rig did not start");
    return;
  }
  double lockMs = 0, buildMs = 0, keptMs = 0, wholeMs = 0, cmpMs = 0, backMs = 0;
  double lockCPU = 0, buildCPU = 0, keptCPU = 0, wholeCPU = 0, backCPU = 0;
  size_t bytes = 0, reused = 0;
  // As the state loop writes it: into one of two strings that swap and
  // keep their capacity, by the loop's writer, which copies the records
  // that did not change. Beside it, A B A B on the same snapshot, the
  // whole text written record by record (the writer before it kept texts).
  std::string last, next, whole;
  StateText writer;
  SnapshotSource src;  // its lists come back from each snapshot, as in the loop
  // The first snapshot of the server, which copies, sorts and writes every
  // record, is not one after a change: it is timed apart, and the loop's
  // snapshots follow it as the state loop's follow its first.
  double firstMs = 0, firstLockMs = 0;
  {
    const auto t0 = SteadyClock::now();
    ClientPeer::SnapshotCopy(*rig.client, src);
    firstLockMs = msSince(t0);
    State st = BuildState(std::move(src));
    if (writer.Write(st, last)) state.SkipWithError("encode failed");
    TakeBack(st, src);
    firstMs = msSince(t0);
  }
  int i = 0;
  for (auto _ : state) {
    // A snapshot is taken because something changed: one user's status.
    state.PauseTiming();
    proto::User u = userOf(2 + uint32_t(i) * 37 % (kUsers - 1));
    u.Status = "status " + std::to_string(i);
    const uint64_t rev = ClientPeer::Rev(*rig.client);
    rig.srv->Event("user.update", J(u));
    if (!rig.WaitRev(rev + 1)) state.SkipWithError("update not applied");
    state.ResumeTiming();
    auto t0 = SteadyClock::now();
    double c0 = threadCPUms();
    ClientPeer::SnapshotCopy(*rig.client, src);  // under the lock
    lockCPU += threadCPUms() - c0;
    lockMs += msSince(t0);
    t0 = SteadyClock::now();
    c0 = threadCPUms();
    State st = BuildState(std::move(src));
    buildCPU += threadCPUms() - c0;
    buildMs += msSince(t0);
    auto kept = [&] {
      const auto k0 = SteadyClock::now();
      const double kc = threadCPUms();
      if (writer.Write(st, next)) state.SkipWithError("encode failed");
      keptCPU += threadCPUms() - kc;
      keptMs += msSince(k0);
    };
    auto all = [&] {
      const auto w0 = SteadyClock::now();
      const double wc = threadCPUms();
      if (base::json::MarshalInto(st, whole)) state.SkipWithError("encode failed");
      wholeCPU += threadCPUms() - wc;
      wholeMs += msSince(w0);
    };
    if (i++ % 2) {
      kept();
      all();
    } else {
      all();
      kept();
    }
    if (next != whole) state.SkipWithError("the kept texts differ from the whole text");
    reused = writer.Reused();
    bytes = next.size();
    // The state loop's check that something changed: the text against the
    // last one sent.
    t0 = SteadyClock::now();
    benchmark::DoNotOptimize(next == last);
    cmpMs += msSince(t0);
    last.swap(next);
    if (st.Users.size() != size_t(kUsers)) state.SkipWithError("users missing");
    // The lists go back for the next copy, with their records' places.
    t0 = SteadyClock::now();
    c0 = threadCPUms();
    TakeBack(st, src);
    backCPU += threadCPUms() - c0;
    backMs += msSince(t0);
  }
  const double n = double(state.iterations());
  state.counters["lock_ms"] = lockMs / n;
  state.counters["build_ms"] = buildMs / n;
  state.counters["encode_text_ms"] = keptMs / n;
  state.counters["encode_whole_text_ms"] = wholeMs / n;
  state.counters["compare_ms"] = cmpMs / n;
  state.counters["take_back_ms"] = backMs / n;
  state.counters["snapshot_ms"] = (lockMs + buildMs + keptMs + cmpMs + backMs) / n;
  state.counters["snapshot_whole_text_ms"] = (lockMs + buildMs + wholeMs + cmpMs + backMs) / n;
  state.counters["records_copied"] = double(reused);
  // The same steps in this thread's CPU time.
  state.counters["lock_cpu_ms"] = lockCPU / n;
  state.counters["build_cpu_ms"] = buildCPU / n;
  state.counters["encode_text_cpu_ms"] = keptCPU / n;
  state.counters["encode_whole_text_cpu_ms"] = wholeCPU / n;
  state.counters["take_back_cpu_ms"] = backCPU / n;
  state.counters["snapshot_cpu_ms"] = (lockCPU + buildCPU + keptCPU + backCPU) / n;
  state.counters["json_bytes"] = double(bytes);
  state.counters["first_snapshot_ms"] = firstMs;
  state.counters["first_lock_ms"] = firstLockMs;
  bench::Goal(state, "snapshot_10000_users_ms", (lockMs + buildMs + keptMs + cmpMs + backMs) / n,
              bench::AtMost(12), "ms");
  bench::Goal(state, "snapshot_10000_users_lock_ms", lockMs / n, bench::AtMost(3), "ms");
}
BENCHMARK(Snapshot10k)->Unit(benchmark::kMillisecond)->Iterations(20);

// SyncAudio10k: the audio sync with 10,000 users in the view and nothing
// changed since the last one (the engine gets no call).
void SyncAudio10k(benchmark::State& state) {
  Rig rig;
  if (!rig.Start() || !rig.Fill()) {
    state.SkipWithError("rig did not start");
    return;
  }
  if (!ClientPeer::HasEngine(*rig.client)) {
    state.SkipWithError("no audio engine");
    return;
  }
  ClientPeer::SyncAudio(*rig.client);
  for (auto _ : state) ClientPeer::SyncAudio(*rig.client);
}
BENCHMARK(SyncAudio10k)->Unit(benchmark::kMicrosecond)->Iterations(50);

void UserUpdateStorm(benchmark::State& state) {
  // The threads that exist before the client (the benchmark's, the fake
  // server's, the rig's answering and storm threads) are not the client's.
  Rig rig;
  std::set<int> notClient;
  for (auto& [tid, cpu] : bench::ThreadTimes()) notClient.insert(tid);
  if (!rig.Start()) {
    state.SkipWithError("rig did not start");
    return;
  }
  for (uint32_t sid = 2; sid <= 200; ++sid) rig.srv->Event("user.join", J(userOf(sid)));
  for (auto _ : state) {
    const auto storm = 5s;
    const int perSecond = 1000;
    std::atomic<bool> stormDone{false};
    std::atomic<int> sent{0};
    std::promise<int> stormTid;
    std::thread storm_thread([&] {
      stormTid.set_value(int(gettid()));
      const auto t0 = SteadyClock::now();
      for (int i = 0; i < perSecond * 5; ++i) {
        std::this_thread::sleep_until(t0 + i * 1000us);
        proto::User u = userOf(2 + i % 199);
        u.Status = "status " + std::to_string(i);
        rig.srv->Event("user.update", J(u));
        sent.fetch_add(1);
      }
      stormDone.store(true);
    });
    notClient.insert(stormTid.get_future().get());
    notClient.insert(int(gettid()));
    auto ticksOf = [&] {
      long sum = 0;
      for (auto& [tid, cpu] : bench::ThreadTimes()) {
        if (!notClient.count(tid)) sum += cpu.ticks;
      }
      return sum;
    };
    const long ticks0 = ticksOf();
    const int states0 = rig.emitter->states.load();
    const int early0 = rig.emitter->early.load();
    const auto t0 = SteadyClock::now();
    std::vector<double> rtt;
    int i = 0;
    while (!stormDone.load()) {
      const auto r0 = SteadyClock::now();
      // A poke changes nothing the snapshot shows, so every "state" counted
      // comes from the storm (an own status change would be urgent).
      base::Error err = rig.client->Poke(2 + uint32_t(i++ % 199), "bench");
      if (err) {
        state.SkipWithError(err.Message().c_str());
        break;
      }
      rtt.push_back(msSince(r0));
      std::this_thread::sleep_for(20ms);
    }
    storm_thread.join();
    const double wallS = msSince(t0) / 1000;
    const long ticks = ticksOf() - ticks0;
    const int states = rig.emitter->states.load() - states0;
    std::sort(rtt.begin(), rtt.end());
    auto pct = [&](double p) { return rtt.empty() ? 0 : rtt[size_t(p * double(rtt.size() - 1))]; };
    state.counters["updates"] = sent.load();
    state.counters["states_per_s"] = double(states) / wallS;
    state.counters["states_under_33ms"] = rig.emitter->early.load() - early0;
    state.counters["req_p50_ms"] = pct(0.50);
    state.counters["req_p99_ms"] = pct(0.99);
    state.counters["requests"] = double(rtt.size());
    auto conn = ClientPeer::LinkConn(*rig.client);
    state.counters["event_queue_peak"] = conn ? double(conn->EventQueuePeak()) : -1;
    state.counters["client_cpu_pct"] = 100.0 * double(ticks) / double(sysconf(_SC_CLK_TCK)) / wallS;
    (void)storm;
  }
}
BENCHMARK(UserUpdateStorm)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void JoinBurst(benchmark::State& state) {
  Rig rig;
  if (!rig.Start()) {
    state.SkipWithError("rig did not start");
    return;
  }
  for (auto _ : state) {
    const uint64_t rev0 = ClientPeer::Rev(*rig.client);
    std::vector<uint64_t> marks;  // the revision after each thousand joins
    std::vector<SteadyClock::time_point> at;
    std::atomic<bool> sending{true};
    std::thread send([&] {
      for (uint32_t sid = 2; sid <= kUsers + 1; ++sid) rig.srv->Event("user.join", J(userOf(sid)));
      sending.store(false);
    });
    // Records when each further thousand joins has been applied.
    const auto t0 = SteadyClock::now();
    for (int k = 1; k <= kUsers / 1000; ++k) {
      // The view holds at most 10,000 users: the own one and 9,999 others.
      const uint64_t want = rev0 + std::min<uint64_t>(uint64_t(k) * 1000, kUsers - 1);
      if (!rig.WaitRev(want)) {
        state.SkipWithError("joins not applied");
        break;
      }
      at.push_back(SteadyClock::now());
    }
    send.join();
    if (at.size() < 2) continue;
    auto usPerJoin = [&](size_t k) {
      auto from = k == 0 ? t0 : at[k - 1];
      return std::chrono::duration<double, std::micro>(at[k] - from).count() / 1000;
    };
    state.counters["first_1000_us_per_join"] = usPerJoin(0);
    state.counters["last_1000_us_per_join"] = usPerJoin(at.size() - 1);
    state.counters["total_ms"] = std::chrono::duration<double, std::milli>(at.back() - t0).count();
  }
}
BENCHMARK(JoinBurst)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace voxharbor::core

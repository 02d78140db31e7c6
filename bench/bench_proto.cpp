// links: vh_proto vh_base
// Decoding and encoding of the largest message a client meets: the Welcome
// of a busy server (10,000 users, 10,000 channels), through the whole path
// (message text -> envelope -> Welcome) and in its parts. Bytes per second
// count only text a benchmark reads or writes; the step from a tree to the
// records reads no text, so it counts records.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_goal.h"
#include "proto/messages.h"

namespace {

using namespace voxharbor;

proto::Welcome MakeWelcome() {
  proto::Welcome w;
  w.Session = 17;
  w.UID = "Qm9vbXNoYWthbGFrYWJv0w";
  w.Role = "user";
  w.Server = {"A busy server", "# Welcome\nBe nice.", "voxharbor-server/1.4.2", 20000, 1, 2, 900};
  w.Perms = proto::PermissionsFor("user", true);
  w.Limits = {2000, 100 << 20, 30, proto::ScreenLimits{2, 8000}};
  w.Features = proto::ClientFeatures();
  w.ChatSeq = 123456789;
  for (int i = 0; i < 10000; ++i) {
    proto::Channel c;
    c.ID = 1000 + i;
    c.Parent = i < 100 ? 0 : 1000 + i % 100;
    c.Name = "Channel number " + std::to_string(i);
    if (i % 3 == 0) c.Topic = "Talk about topic " + std::to_string(i);
    c.Sort = i % 50;
    c.HasPassword = i % 10 == 0;
    c.MaxUsers = i % 7 == 0 ? 25 : 0;
    c.Permanent = i % 2 == 0;
    c.Codec = {64000, i % 11 == 0};
    w.Channels.push_back(std::move(c));
  }
  for (int i = 0; i < 10000; ++i) {
    proto::User u;
    u.Session = 1 + i;
    u.UID = "uid-" + std::to_string(100000000 + i) + "-abcdefgh";
    u.Nick = "User " + std::to_string(i);
    u.Channel = 1000 + i % 10000;
    u.Role = i % 100 == 0 ? "mod" : "user";
    u.Muted = i % 4 == 0;
    u.Deaf = i % 9 == 0;
    u.Away = i % 13 == 0;
    if (u.Away) u.AwayMessage = "back soon";
    u.Client = "voxharbor-desktop/1.0.0";
    u.Platform = "linux/amd64";
    u.ConnectedAt = 1700000000000 + i;
    if (i % 5 == 0) u.AvatarID = "f_" + std::to_string(i) + "_0123456789abcdef";
    w.Users.push_back(std::move(u));
  }
  return w;
}

const std::string& WelcomeMessage() {
  static const std::string text = *proto::Encode("ok", 1, MakeWelcome());
  return text;
}

const std::string& WelcomePayload() {
  static const std::string text = *base::json::Marshal(MakeWelcome());
  return text;
}

// The client's path for the reply to "hello": envelope, then payload.
void BM_WelcomeDecodeMessage(benchmark::State& state) {
  const std::string& text = WelcomeMessage();
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    proto::Envelope env;
    if (base::json::Unmarshal(text, env)) state.SkipWithError("envelope");
    proto::Welcome w;
    if (proto::Decode(env, w)) state.SkipWithError("decode");
    benchmark::DoNotOptimize(w.Users.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  bench::NoGoal("welcome_decode_message_ms", wall.SecondsPerIteration() * 1e3, "ms");
}
BENCHMARK(BM_WelcomeDecodeMessage)->Unit(benchmark::kMillisecond);

// The envelope alone: the whole message is checked, "d" is cut out.
void BM_EnvelopeDecode(benchmark::State& state) {
  const std::string& text = WelcomeMessage();
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    proto::Envelope env;
    if (base::json::Unmarshal(text, env)) state.SkipWithError("envelope");
    benchmark::DoNotOptimize(env.D.text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  bench::NoGoal("envelope_decode_ms", wall.SecondsPerIteration() * 1e3, "ms");
}
BENCHMARK(BM_EnvelopeDecode)->Unit(benchmark::kMillisecond);

void BM_WelcomeDecodePayload(benchmark::State& state) {
  const std::string& text = WelcomePayload();
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    proto::Welcome w;
    if (base::json::Unmarshal(text, w)) state.SkipWithError("decode");
    benchmark::DoNotOptimize(w.Users.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  bench::NoGoal("welcome_decode_payload_ms", wall.SecondsPerIteration() * 1e3, "ms");
}
BENCHMARK(BM_WelcomeDecodePayload)->Unit(benchmark::kMillisecond);

// A free-form tree of the payload (what Parse gives the few places that
// inspect JSON without a record).
void BM_WelcomeParseTree(benchmark::State& state) {
  const std::string& text = WelcomePayload();
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    base::json::Json tree;
    if (base::json::Parse(text, tree)) state.SkipWithError("parse");
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  bench::NoGoal("welcome_parse_tree_ms", wall.SecondsPerIteration() * 1e3, "ms");
}
BENCHMARK(BM_WelcomeParseTree)->Unit(benchmark::kMillisecond);

// Records from a tree already parsed: counted in records (users and
// channels), as no text is read.
void BM_WelcomeDecodeTree(benchmark::State& state) {
  base::json::Json tree;
  if (base::json::Parse(WelcomePayload(), tree)) state.SkipWithError("parse");
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    proto::Welcome w;
    if (base::json::Decode(tree, w)) state.SkipWithError("decode");
    benchmark::DoNotOptimize(w.Users.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 20000));
  bench::NoGoal("welcome_decode_tree_ms", wall.SecondsPerIteration() * 1e3, "ms");
}
BENCHMARK(BM_WelcomeDecodeTree)->Unit(benchmark::kMillisecond);

void BM_WelcomeEncodeMessage(benchmark::State& state) {
  const proto::Welcome w = MakeWelcome();
  size_t bytes = 0;
  const bench::LoopClock wall(state);
  for (auto _ : state) {
    auto text = proto::Encode("ok", 1, w);
    if (!text.ok()) state.SkipWithError("encode");
    bytes += text->size();
    benchmark::DoNotOptimize(text->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  bench::NoGoal("welcome_encode_message_ms", wall.SecondsPerIteration() * 1e3, "ms");
}
BENCHMARK(BM_WelcomeEncodeMessage)->Unit(benchmark::kMillisecond);

}  // namespace

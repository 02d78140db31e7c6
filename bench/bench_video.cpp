// links: vh_video vh_base
// Reassembly of received screen video: a 200 KB access unit arriving as
// 1200-byte RTP packets (FU-A fragments of 1188 payload bytes behind the
// 12-byte RTP header), pushed in order through the assembler as the relay's
// receive loop does (Push, then Tick). bytes_per_second is payload MB/s;
// a 1080p screen share at 8 Mbit/s needs 1 MB/s. Goal: at least the
// highest bit rate a share can be set to, 500,000 kbit/s: 62.5 MB/s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/bench_goal.h"
#include "client/video/h264_assembler.h"

namespace {

using voxharbor::video::Assembler;

constexpr size_t kUnitBytes = 200 * 1000;
constexpr size_t kPacketBytes = 1200;
constexpr size_t kRTPHeader = 12;
constexpr size_t kFragment = kPacketBytes - kRTPHeader - 2;  // FU indicator + header

std::vector<std::vector<uint8_t>> Fragments(uint8_t nalHeader) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t off = 0; off < kUnitBytes; off += kFragment) {
    const size_t n = std::min(kFragment, kUnitBytes - off);
    uint8_t h = nalHeader & 0x1F;
    if (off == 0) h |= 0x80;
    if (off + n == kUnitBytes) h |= 0x40;
    std::vector<uint8_t> p = {static_cast<uint8_t>((nalHeader & 0xE0) | 28), h};
    p.resize(2 + n, static_cast<uint8_t>(off));
    out.push_back(std::move(p));
  }
  return out;
}

void BM_AssembleAccessUnit(benchmark::State& state) {
  const auto key = Fragments(0x65);    // IDR slice
  const auto delta = Fragments(0x41);  // P slice
  const std::vector<uint8_t> aud = {0x09, 0xF0};
  Assembler a;
  uint16_t seq = 0;
  uint32_t ts = 0;
  auto now = std::chrono::steady_clock::now();
  // Sync on a keyframe first: an access unit delimiter, then the IDR.
  (void)a.Push(seq++, ts, false, aud, now);
  for (size_t i = 0; i < key.size(); ++i) (void)a.Push(seq++, ts, i + 1 == key.size(), key[i], now);
  size_t bytes = 0, frames = 0;
  const voxharbor::bench::LoopClock wall(state);
  for (auto _ : state) {
    ts += 3000;
    now += std::chrono::milliseconds(33);
    for (size_t i = 0; i < delta.size(); ++i) {
      auto out = a.Push(seq++, ts, i + 1 == delta.size(), delta[i], now);
      auto more = a.Tick(now);
      frames += out.size() + more.size();
      benchmark::DoNotOptimize(out);
      bytes += delta[i].size();
    }
  }
  if (frames != static_cast<size_t>(state.iterations())) state.SkipWithError("a unit was not delivered");
  state.SetBytesProcessed(int64_t(bytes));
  state.counters["packets_per_unit"] = double(delta.size());
  const double perUnit = bytes == 0 ? 0 : double(bytes) / double(state.iterations());
  voxharbor::bench::Goal(state, "assemble_MB_per_s", perUnit / wall.SecondsPerIteration() / 1e6,
                         voxharbor::bench::AtLeast(62.5), "MB/s");
}
BENCHMARK(BM_AssembleAccessUnit);

}  // namespace

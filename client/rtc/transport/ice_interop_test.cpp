// Our ICE transport against an independent ICE implementation (aioice, from
// python3-aiortc) in a separate process on loopback: the checks connect,
// datagrams go both ways, and the peer answers our keep-alives so a quiet
// connection stays up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/rtc/transport/ice_transport.h"

// Runs a Python peer as a child process and trades one JSON line each way with it over pipes: its
// credentials and candidates come in, ours go out once gathering has ended. The transport's
// callbacks run on its own thread and record into IceEvents under the mutex, while the test thread
// waits on the condition variable. The transport is declared after the events, so it is destroyed
// first and joins its thread while they still exist.
extern char** environ;

namespace voxharbor::rtc {
namespace {

using namespace std::chrono_literals;

// Child: a process with its stdin and stdout on pipes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the
    // write end of its own stdin, CloseInput would never give it an end of file.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The duplicates made by dup2 lack the close-on-exec flag, so descriptors 0 and 1 survive the
    // exec.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    // While this copy of the write end stayed open, ReadLine could not see end of file after the
    // child exits.
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~Child() {
    CloseInput();
    if (fromChild_ >= 0) close(fromChild_);
    // Once Wait has reaped the child, its pid may belong to another process, so it must not be
    // signalled.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return pid_ > 0 && toChild_ >= 0 && fromChild_ >= 0; }

  // ReadLine: the next line, or nothing when the deadline passes first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds deadline) {
    // The end is fixed once, so a line that arrives in several pieces still shares one deadline.
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      // One read may bring several lines or part of one: from "a\nb" this returns "a" and keeps
      // "b" for the next call.
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fromChild_, POLLIN, 0};
      // A timeout and an interrupted poll both go round again, where the remaining time decides.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(fromChild_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  bool WriteLine(const std::string& s) {
    std::string line = s + "\n";
    return write(toChild_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
  void CloseInput() {
    if (toChild_ >= 0) close(toChild_);
    toChild_ = -1;
  }
  // Wait: the exit status; the child ends by itself within its deadline.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    // Death by a signal gives -1, so it cannot pass for exit status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int toChild_ = -1, fromChild_ = -1;
  std::string buf_;
};

struct IceEvents {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> candidates, states;
  std::vector<std::vector<uint8_t>> data;
  bool gathered = false;
  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds d) {
    // The predicate runs with mu held, so it must not lock mu itself.
    std::unique_lock lock(mu);
    return cv.wait_for(lock, d, pred);
  }
  // Takes no lock: the caller holds mu, as predicates inside WaitFor do.
  bool Has(std::string_view s) { return std::find(states.begin(), states.end(), s) != states.end(); }
};

TEST(IceInteropTest, AioicePeerConnectsEchoesAndAnswersKeepAlives) {
  auto script = std::filesystem::path(VH_RTC_TESTDATA) / "aioice_peer.py";
  Child py({"/usr/bin/python3", script.string()});
  ASSERT_TRUE(py.ok());

  IceEvents r;
  IceConfig cfg;
  cfg.role = IceRole::kControlling;
  cfg.networkTypes = {.udp4 = true};
  cfg.interfaceFilter = [](std::string_view n) { return n == "lo"; };
  cfg.includeLoopback = true;
  // The tick is 50 / 4 = 12 ms, so a keep-alive leaves about every 60 ms: some 25 in the 1500 ms
  // quiet spell, well above the 10 checked below.
  cfg.keepAliveInterval = 50ms;
  cfg.disconnectedTimeout = 1000ms;
  cfg.failedTimeout = 3000ms;
  IceCallbacks cb;
  // No notify here, since the test waits for the end of gathering and not for single candidates.
  cb.onCandidate = [&](std::string c) {
    std::lock_guard lock(r.mu);
    r.candidates.push_back(std::move(c));
  };
  cb.onGatheringDone = [&] {
    std::lock_guard lock(r.mu);
    r.gathered = true;
    r.cv.notify_all();
  };
  cb.onState = [&](const State& s) {
    std::lock_guard lock(r.mu);
    r.states.push_back(s);
    r.cv.notify_all();
  };
  cb.onData = [&](std::span<const uint8_t> d) {
    std::lock_guard lock(r.mu);
    r.data.emplace_back(d.begin(), d.end());
    r.cv.notify_all();
  };
  auto ice = IceTransport::Create(std::move(cfg), std::move(cb));
  ASSERT_TRUE(ice.ok());
  ASSERT_FALSE((*ice)->StartGathering());
  ASSERT_TRUE(r.WaitFor([&] { return r.gathered; }, 10s));

  auto hello = py.ReadLine(15s);
  ASSERT_TRUE(hello.has_value()) << "the aioice peer did not start";
  auto peer = nlohmann::json::parse(*hello);
  ASSERT_FALSE((*ice)->SetRemoteCredentials(peer["ufrag"].get<std::string>(),
                                            peer["pwd"].get<std::string>()));
  for (const auto& c : peer["candidates"]) {
    ASSERT_FALSE((*ice)->AddRemoteCandidate(c.get<std::string>())) << c;
  }
  (*ice)->RemoteGatheringDone();
  nlohmann::json ours;
  {
    std::lock_guard lock(r.mu);
    ours = {{"ufrag", (*ice)->LocalUfrag()}, {"pwd", (*ice)->LocalPwd()}, {"candidates", r.candidates}};
  }
  ASSERT_TRUE(py.WriteLine(ours.dump()));

  ASSERT_TRUE(r.WaitFor([&] { return r.Has("connected"); }, 10s));
  ASSERT_TRUE(py.ReadLine(10s).has_value());  // the peer's {"connected": true}
  // The first byte must be above 3: the transport takes lower ones for STUN and does not pass them
  // to onData.
  std::vector<uint8_t> ping = {0x80, 0x6f, 0x12, 0x34, 'e', 'c', 'h', 'o'};
  ASSERT_FALSE((*ice)->Send(ping));
  ASSERT_TRUE(r.WaitFor([&] { return !r.data.empty(); }, 10s));
  EXPECT_EQ(r.data.front(), ping);

  // Quiet for longer than the disconnected timeout: the peer's answers to
  // our keep-alives keep the connection up.
  EXPECT_FALSE(r.WaitFor([&] { return r.Has("disconnected"); }, 1500ms));
  // The states are kept as a history, so even a short drop during the wait would have been found.
  EXPECT_GT((*ice)->Counters().keepAlivesSent, 10u);
  EXPECT_GT((*ice)->Counters().receipts, 10u);

  py.WriteLine("bye");
  py.CloseInput();
  EXPECT_EQ(py.Wait(), 0);
  (*ice)->Close();
}

}  // namespace
}  // namespace voxharbor::rtc

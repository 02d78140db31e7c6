// The independent WebRTC peer of the interop tests: aiortc (python3-aiortc,
// run by /usr/bin/python3) in a child process on loopback.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace voxharbor::testing {

using namespace std::chrono_literals;

// AiortcPeer: the aiortc process (tests/rtc/aiortc_peer.py, its path in
// VH_AIORTC_PEER), spoken to in JSON lines.
class AiortcPeer {
 public:
  explicit AiortcPeer(const char* role) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // The decoder complains about the test's made-up video; its output
      // is shown only when asked for.
      if (!getenv("VH_RTC_INTEROP_VERBOSE")) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
      }
      execl("/usr/bin/python3", "python3", VH_AIORTC_PEER, role, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~AiortcPeer() {
    if (to_ >= 0) {
      Send({{"cmd", "quit"}});
      close(to_);
    }
    if (pid_ > 0) {
      // It ends on quit or end of input; make sure of it.
      int status = 0;
      for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        pollfd none{};
        poll(&none, 0, 10);
      }
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (from_ >= 0) close(from_);
  }
  bool ok() const { return pid_ > 0 && to_ >= 0; }
  void Send(const nlohmann::json& j) {
    std::string line = j.dump() + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ADD_FAILURE() << "write";
  }
  // Read: one JSON line, waiting at most `wait`.
  std::optional<nlohmann::json> Read(std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return nlohmann::json::parse(line, nullptr, false);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buf_;
};

}  // namespace voxharbor::testing

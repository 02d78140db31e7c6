#include "client/shell/async_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <regex>
#include <thread>

namespace voxharbor::shell {
namespace {

using namespace std::chrono_literals;

std::string readAvailable(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

TEST(AsyncWriter, BlockedOutputDropsAndCountsThenReports) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // The writer writes blocking; only the test's read end is non-blocking.
  ASSERT_EQ(::fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(::fcntl(p[1], F_SETPIPE_SZ, 4096), 4096);
  const size_t capacity = 8;
  AsyncWriter w(p[1], capacity);
  const std::string line(1000, 'x');
  // Nobody reads: the pipe fills, the writer blocks, the queue fills.
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i) w.Write(line + "\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "Write waited";
  EXPECT_FALSE(w.Flush(50ms));  // cannot finish while blocked

  // Output resumes: drain while the writer catches up, then one more line.
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    got += readAvailable(p[0]);
    if (w.Flush(10ms)) break;
  }
  got += readAvailable(p[0]);
  w.Write("after\n");
  ASSERT_TRUE(w.Flush(2s));
  got += readAvailable(p[0]);

  // Every line either arrived or was counted in a report line.
  static const std::regex kReport("voxharbor: ([0-9]+) log lines dropped \\(log output was blocked\\)\n");
  uint64_t reported = 0;
  for (std::sregex_iterator it(got.begin(), got.end(), kReport), end; it != end; ++it) {
    reported += std::stoull((*it)[1]);
  }
  size_t arrived = 0;
  for (size_t at = got.find(line); at != std::string::npos; at = got.find(line, at + line.size())) {
    ++arrived;
  }
  EXPECT_GT(reported, 0u);
  EXPECT_EQ(reported + arrived, 40u) << reported << " reported, " << arrived << " arrived";
  EXPECT_LE(arrived, 40u - 20u) << "most lines must have found the queue full";
  EXPECT_EQ(got.substr(got.size() - 6), "after\n");
  EXPECT_EQ(w.Dropped(), 0u);
  ::close(p[0]);
  ::close(p[1]);
}

TEST(AsyncWriter, FlushWritesEverythingQueuedBefore) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  AsyncWriter w(p[1]);
  for (int i = 0; i < 100; ++i) w.Write("line " + std::to_string(i) + "\n");
  ASSERT_TRUE(w.Flush(2s));
  ::close(p[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(got.substr(0, 7), "line 0\n");
  EXPECT_NE(got.find("line 99\n"), std::string::npos);
  ::close(p[0]);
}

}  // namespace
}  // namespace voxharbor::shell

// The hub end to end: a Beast WebSocket client plays the page, a scripted
// Source fed by the project's H.264 packetizer plays the received track.
#include "client/video/ipc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "client/rtc/h264_packetizer.h"
#include "client/video/h264_test_data.h"
#include "client/video/limits.h"
#include "client/video/testing/test_page.h"

namespace voxharbor::video {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;
using Octets = std::vector<uint8_t>;

// ---- the stream ----

using testdata::kPPS;
using testdata::kSPS;
using testdata::Nal;

void AppendNal(Octets& au, const Octets& nal) {
  au.insert(au.end(), {0, 0, 0, 1});
  au.insert(au.end(), nal.begin(), nal.end());
}

Octets KeyAU(size_t size = 3000, uint8_t seed = 1) {
  Octets au;
  AppendNal(au, kSPS);
  AppendNal(au, kPPS);
  AppendNal(au, Nal(0x65, size, seed));
  return au;
}

Octets DeltaAU(size_t size = 2000, uint8_t seed = 2) {
  Octets au;
  AppendNal(au, Nal(0x41, size, seed));
  return au;
}

constexpr uint32_t kStep = 3000;             // 90 kHz ticks per frame at 30 fps
// PTS: the presentation time of the n-th unit after the first, in µs.
int64_t PTS(int n) { return int64_t{n} * kStep * 1000000 / 90000; }

// ScriptedSource: a received track whose packets the test pushes. Reads
// honour the read deadline in real time and then fail with an error that
// wraps base::kErrDeadlineExceeded, as the core's track adapter does.
class ScriptedSource final : public Source {
 public:
  ScriptedSource() : pkz_(102, 0x1234, 40000, 0xFFFFF000) {}

  // Send packetizes one access unit and queues its packets.
  void Send(const Octets& au) {
    auto pkts = pkz_.Packetize(au, kStep);
    std::lock_guard lk(mu_);
    for (auto& p : pkts) pkts_.push_back(std::move(p));
    cv_.notify_all();
  }
  // Fail makes the next reads fail with err.
  void Fail(base::Error err) {
    std::lock_guard lk(mu_);
    fail_ = std::move(err);
    cv_.notify_all();
  }
  // Drained: every queued packet has been read.
  bool WaitDrained(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return pkts_.empty(); });
  }
  int KeyRequests() const { return keyRequests_; }
  bool WaitKeyRequests(int n, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return keyRequests_ >= n; });
  }
  int Deadlines() const { return deadlines_; }
  // Set: one read deadline the hub set, and when it set it.
  struct Set {
    base::MonoTime at, deadline;
  };
  std::vector<Set> DeadlineLog() {
    std::lock_guard lk(mu_);
    return log_;
  }
  bool WaitDeadlines(int n, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return deadlines_ >= n; });
  }
  // Hold makes the next read stop on entry until Release, as a thread the
  // machine does not run for a while would; WaitHeld waits until one has.
  void Hold() {
    std::lock_guard lk(mu_);
    hold_ = true;
  }
  bool WaitHeld(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return held_; });
  }
  void Release() {
    std::lock_guard lk(mu_);
    hold_ = false;
    cv_.notify_all();
  }

  base::Result<size_t> ReadRTP(std::span<uint8_t> buf) override {
    std::unique_lock lk(mu_);
    if (hold_) {
      held_ = true;
      cv_.notify_all();
      cv_.wait(lk, [&] { return !hold_; });
    }
    cv_.wait_until(lk, deadline_, [&] { return !pkts_.empty() || fail_; });
    if (!pkts_.empty()) {
      Octets p = std::move(pkts_.front());
      pkts_.pop_front();
      cv_.notify_all();
      const size_t n = std::min(p.size(), buf.size());
      std::copy_n(p.begin(), n, buf.begin());
      return n;
    }
    if (fail_) return fail_;
    return base::Wrap("scripted track", base::kErrDeadlineExceeded);
  }
  base::Error RequestKeyframe() override {
    std::lock_guard lk(mu_);
    ++keyRequests_;
    cv_.notify_all();
    return {};
  }
  base::Error SetReadDeadline(base::MonoTime t) override {
    std::lock_guard lk(mu_);
    deadline_ = t;
    ++deadlines_;
    log_.push_back({std::chrono::steady_clock::now(), t});
    cv_.notify_all();
    return {};
  }

 private:
  rtc::H264Packetizer pkz_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Octets> pkts_;
  base::Error fail_;
  base::MonoTime deadline_ = base::MonoTime::max();
  std::atomic<int> keyRequests_{0};
  std::atomic<int> deadlines_{0};
  std::vector<Set> log_;
  bool hold_ = false, held_ = false;
};

// ---- the page ----

using testing::PageMsg;
using testing::SplitURL;
using testing::TestPage;

// ---- fixtures ----

// Receiving runs hub.Receive(id, src) on a thread of its own.
// Leaving the scope closes the hub, so that the call returns.
struct Receiving {
  Receiving(Hub& hub, uint32_t id, ScriptedSource& src)
      : hub(hub),
        result(std::async(std::launch::async, [&hub, id, &src] { return hub.Receive(id, src); })) {}
  ~Receiving() { hub.Close(); }
  // Result: Receive's error, waited for at most `limit`.
  std::optional<base::Error> Result(std::chrono::milliseconds limit = 3000ms) {
    if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return result.get();
  }
  Hub& hub;
  std::future<base::Error> result;
};

std::string Sub(std::initializer_list<uint32_t> ids) {
  std::string s = R"({"type":"sub","ids":[)";
  bool first = true;
  for (uint32_t id : ids) {
    if (!first) s += ",";
    s += std::to_string(id);
    first = false;
  }
  return s + "]}";
}

const std::string kConfig7 =
    R"({"type":"config","id":7,"codec":"avc1.640028","w":1920,"h":1080})";

// TestConfig: keyframe requests are made as soon as they are due and not
// repeated, so each one the source sees tells that a request reached the
// receiver (the first comes when the receive loop starts).
HubConfig TestConfig() {
  HubConfig cfg;
  cfg.Assembler.MinPLI = std::chrono::milliseconds(1);
  cfg.Assembler.RePLI = std::chrono::hours(1);
  return cfg;
}

// WaitUntil polls cond until it holds; `limit` only ends a wait on a hub
// that has hung, so it is far longer than any loaded machine needs.
template <class F>
bool WaitUntil(F cond, std::chrono::milliseconds limit = 60000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// OpenDescriptors: the descriptors this process has open now.
int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;  // the iterator's own
}

// DescriptorLimit lowers this process's soft limit of open descriptors
// for the life of the object.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t limit) {
    getrlimit(RLIMIT_NOFILE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = std::min(limit, old_.rlim_cur);
    ok_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &old_); }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  bool ok_ = false;
};

// Descriptors closes the descriptors it holds when it goes.
struct Descriptors {
  std::vector<int> fds;
  ~Descriptors() {
    for (int fd : fds) close(fd);
  }
};

// UnfinishedRequest: a connection to the port that sends the start of a
// request line and nothing more; -1 when no socket or connection was had.
int UnfinishedRequest(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  constexpr std::string_view kStart = "GET /v/";
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      send(fd, kStart.data(), kStart.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kStart.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// ---- tests ----

TEST(HubTest, InfoStartsOnceAndGivesTheTokenURL) {
  Hub hub;
  auto a = hub.Info();
  ASSERT_TRUE(a.ok()) << a.error().Message();
  auto b = hub.Info();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->url, b->url);
  auto u = SplitURL(a->url);
  EXPECT_GT(u.port, 0);
  ASSERT_EQ(u.target.size(), 3u + 32u);
  EXPECT_EQ(u.target.substr(0, 3), "/v/");
  EXPECT_EQ(u.target.find_first_not_of("0123456789abcdef", 3), std::string::npos);
  EXPECT_EQ(base::json::Marshal(*a).value(), R"({"url":")" + a->url + R"("})");

  hub.Close();
  hub.Close();  // idempotent
  EXPECT_TRUE(base::Is(hub.Info().error(), kErrHubClosed));
  ScriptedSource src;
  EXPECT_TRUE(base::Is(hub.Receive(1, src), kErrHubClosed));
  EXPECT_EQ(kErrHubClosed.Message(), "video: hub closed");
}

TEST(HubTest, RefusesWrongTokenHostOrOrigin) {
  Hub hub;
  auto u = SplitURL(hub.Info()->url);
  std::string wrongDigit = u.target;
  wrongDigit.back() = wrongDigit.back() == '0' ? '1' : '0';
  const std::string host = "127.0.0.1:" + std::to_string(u.port);
  struct Case {
    const char* name;
    std::string target, host;
    std::optional<std::string> origin;
    int status;
    std::string body;
  } cases[] = {
      {"one wrong token digit", wrongDigit, host, "voxharbor://app", 404, "404 page not found\n"},
      {"token with more behind", u.target + "0", host, "voxharbor://app", 404, "404 page not found\n"},
      {"no token", "/v/", host, "voxharbor://app", 404, "404 page not found\n"},
      {"other path", "/x/" + u.target.substr(3), host, "voxharbor://app", 404, "404 page not found\n"},
      {"host localhost", u.target, "localhost:" + std::to_string(u.port), "voxharbor://app", 403,
       "forbidden\n"},
      {"host without port", u.target, "127.0.0.1", "voxharbor://app", 403, "forbidden\n"},
      {"host with an empty port", u.target, "127.0.0.1:", "voxharbor://app", 403, "forbidden\n"},
      {"host with a port that is no number", u.target, "127.0.0.1:x", "voxharbor://app", 403, "forbidden\n"},
      {"host with port 0", u.target, "127.0.0.1:0", "voxharbor://app", 403, "forbidden\n"},
      {"no origin", u.target, host, std::nullopt, 403, "forbidden\n"},
      {"other origin", u.target, host, "http://127.0.0.1", 403, "forbidden\n"},
      {"admitted, query ignored", u.target + "?v=1", host, "voxharbor://app", 101, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestPage page;
    auto d = page.Dial(u.port, c.target, c.host, c.origin);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.body, c.body);
  }
}

TEST(HubTest, SeventeenthPageIsBusyUntilOneLeaves) {
  Hub hub;
  const std::string url = hub.Info()->url;
  std::vector<std::unique_ptr<TestPage>> pages;
  for (int i = 0; i < 16; ++i) {
    pages.push_back(std::make_unique<TestPage>());
    ASSERT_EQ(pages.back()->Dial(url).status, 101) << "page " << i + 1;
  }
  TestPage extra;
  auto d = extra.Dial(url);
  EXPECT_EQ(d.status, 503);
  EXPECT_EQ(d.body, "busy\n");

  pages.front()->Close();
  bool admitted = WaitUntil([&] {
    TestPage again;
    return again.Dial(url).status == 101;
  });
  EXPECT_TRUE(admitted);
}

// A local process that knows only the port (any process can list it)
// floods it with requests it never finishes. The flood runs in this process,
// whose descriptor limit leaves room for the flood's own sockets and 200
// more: were the hub to hold every unfinished request, the client (here,
// the same process) could open no file and no page could connect.
TEST(HubTest, FloodOfUnfinishedRequestsLeavesFilesAndPagesTheirDescriptors) {
  Hub hub(TestConfig());
  ScriptedSource src;
  Receiving recv(hub, 7, src);
  ASSERT_TRUE(src.WaitKeyRequests(1, 3000ms));
  const std::string url = hub.Info()->url;
  const uint16_t port = SplitURL(url).port;

  constexpr int kFlood = 600;
  DescriptorLimit limit(static_cast<rlim_t>(OpenDescriptors() + kFlood + 200));
  ASSERT_TRUE(limit.ok());
  Descriptors flood;
  for (int i = 0; i < kFlood; ++i) {
    const int fd = UnfinishedRequest(port);
    ASSERT_GE(fd, 0) << "request " << i + 1 << ": " << std::strerror(errno);
    flood.fds.push_back(fd);
  }

  // The page's connection is accepted after every one of the flood's.
  TestPage page;
  ASSERT_EQ(page.Dial(url).status, 101);
  page.Send(Sub({7}));
  ASSERT_TRUE(src.WaitKeyRequests(2, 3000ms));
  src.Send(KeyAU());
  auto key = page.NextFrame();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->AU(), KeyAU());

  Descriptors files;
  for (int i = 0; i < 100; ++i) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << "file " << i + 1 << ": " << std::strerror(errno);
    files.fds.push_back(fd);
  }
}

TEST(HubTest, ConfigComesFirstThenFramesFromAKeyframe) {
  Hub hub(TestConfig());
  ScriptedSource src;
  Receiving recv(hub, 7, src);
  ASSERT_TRUE(src.WaitKeyRequests(1, 3000ms));  // the loop runs
  TestPage first;
  ASSERT_EQ(first.Dial(hub.Info()->url).status, 101);
  first.Send(Sub({7}));
  // The subscription asks the sender for a keyframe at once.
  ASSERT_TRUE(src.WaitKeyRequests(2, 3000ms));

  const auto before = std::chrono::system_clock::now();
  src.Send(KeyAU());
  src.Send(DeltaAU(2000, 5));
  auto cfg = first.Next();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Kind(), 2);
  EXPECT_EQ(cfg->Text(), kConfig7);
  auto key = first.Next();
  ASSERT_TRUE(key);
  ASSERT_EQ(key->Kind(), 1);
  EXPECT_TRUE(key->Key());
  EXPECT_EQ(key->data[1], 1);  // only the key bit
  EXPECT_EQ(key->ID(), 7u);
  EXPECT_EQ(key->PTS(), 0);
  EXPECT_EQ(key->AU(), KeyAU());
  const int64_t beforeMicros =
      std::chrono::duration_cast<std::chrono::microseconds>(before.time_since_epoch()).count();
  EXPECT_GE(key->Arrival(), beforeMicros - 1000);
  EXPECT_LT(key->Arrival(), beforeMicros + 3000000);
  auto delta = first.Next();
  ASSERT_TRUE(delta);
  EXPECT_FALSE(delta->Key());
  EXPECT_EQ(delta->PTS(), PTS(1));
  EXPECT_EQ(delta->AU(), DeltaAU(2000, 5));

  // A page that subscribes now gets the known configuration at once, then
  // nothing until a keyframe, which the hub asks the sender for.
  const int asked = src.KeyRequests();
  TestPage second;
  ASSERT_EQ(second.Dial(hub.Info()->url).status, 101);
  second.Send(Sub({7}));
  auto cfg2 = second.Next();
  ASSERT_TRUE(cfg2);
  EXPECT_EQ(cfg2->Text(), kConfig7);
  EXPECT_TRUE(src.WaitKeyRequests(asked + 1, 3000ms));
  src.Send(DeltaAU(2000, 6));
  src.Send(KeyAU(3000, 9));
  auto key2 = second.Next();
  ASSERT_TRUE(key2);
  EXPECT_EQ(key2->Kind(), 1);
  EXPECT_TRUE(key2->Key());
  EXPECT_EQ(key2->AU(), KeyAU(3000, 9));
  // The first page gets the keyframe (and the delta, unless the keyframe
  // superseded it in the queue), and no repeated configuration: the SPS
  // did not change.
  auto rest = first.Drain(200ms);
  ASSERT_GE(rest.size(), 1u);
  ASSERT_LE(rest.size(), 2u);
  for (const auto& m : rest) EXPECT_EQ(m.Kind(), 1);
  EXPECT_TRUE(rest.back().Key());

  hub.Close();
  auto err = recv.Result();
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(*err, kErrHubClosed));
}

TEST(HubTest, SlowPageLosesFramesAndResumesAtAKeyframe) {
  HubConfig cfg = TestConfig();
  cfg.Queue = 4;
  Hub hub(cfg);
  ScriptedSource src;
  Receiving recv(hub, 7, src);
  ASSERT_TRUE(src.WaitKeyRequests(1, 3000ms));
  auto u = SplitURL(hub.Info()->url);
  TestPage fast, slow;
  ASSERT_EQ(fast.Dial(hub.Info()->url).status, 101);
  // A small receive buffer, so that the page's socket backs up soon.
  ASSERT_EQ(slow.Dial(u.port, u.target, "127.0.0.1:" + std::to_string(u.port), "voxharbor://app",
                      4096)
                .status,
            101);
  fast.Send(Sub({7}));
  ASSERT_TRUE(src.WaitKeyRequests(2, 3000ms));
  slow.Send(Sub({7}));
  ASSERT_TRUE(src.WaitKeyRequests(3, 3000ms));
  src.Send(KeyAU(3000, 1));
  ASSERT_TRUE(slow.NextFrame());
  ASSERT_TRUE(fast.NextFrame());

  // The slow page reads one message every 250 ms, far slower than the
  // frames come; its socket buffers fill, then its queue, which asks the
  // sender for a keyframe.
  slow.Slow(250ms);
  const int asked = src.KeyRequests();
  constexpr size_t kBig = 200000;
  int sent = 0;
  auto sendDelta = [&] {
    ++sent;
    src.Send(DeltaAU(kBig, static_cast<uint8_t>(sent)));
    ASSERT_TRUE(src.WaitDrained(3000ms));
    // The fast page keeps up and misses nothing.
    auto f = fast.NextFrame();
    ASSERT_TRUE(f) << "frame " << sent;
    EXPECT_EQ(f->PTS(), PTS(sent));
    EXPECT_FALSE(f->Key());
  };
  while (src.KeyRequests() == asked && sent < 200) sendDelta();
  ASSERT_GT(src.KeyRequests(), asked) << "the slow page's queue never overflowed";
  sendDelta();  // dropped for the slow page: it waits for a keyframe
  sendDelta();
  src.Send(KeyAU(3000, 2));
  src.Send(DeltaAU(1000, 3));
  ASSERT_TRUE(src.WaitDrained(3000ms));
  slow.Slow(0ms);
  std::vector<PageMsg> got = slow.Drain(500ms);
  int last = 0;  // the first keyframe's number
  bool lost = false;
  for (const auto& m : got) {
    ASSERT_EQ(m.Kind(), 1);
    const int n = static_cast<int>(std::llround(static_cast<double>(m.PTS()) / PTS(1)));
    if (n != last + 1) {
      lost = true;
      EXPECT_TRUE(m.Key()) << "the first frame after a loss is a keyframe, pts " << m.PTS();
    }
    last = n;
  }
  EXPECT_TRUE(lost) << "the slow page should have lost frames";
  ASSERT_GE(got.size(), 2u);
  EXPECT_TRUE(got[got.size() - 2].Key());
  EXPECT_EQ(got.back().PTS(), PTS(sent + 2));
  // The fast page got the keyframe and the delta too.
  auto fk = fast.NextFrame();
  ASSERT_TRUE(fk);
  EXPECT_TRUE(fk->Key());
}

TEST(HubTest, SecondReceiveTakesOverSilently) {
  Hub hub(TestConfig());
  ScriptedSource a, b;
  Receiving recvA(hub, 7, a);
  ASSERT_TRUE(a.WaitKeyRequests(1, 3000ms));
  TestPage page;
  ASSERT_EQ(page.Dial(hub.Info()->url).status, 101);
  page.Send(Sub({7}));
  ASSERT_TRUE(a.WaitKeyRequests(2, 3000ms));
  a.Send(KeyAU(3000, 1));
  auto k = page.NextFrame();
  ASSERT_TRUE(k);
  EXPECT_EQ(k->AU(), KeyAU(3000, 1));

  Receiving recvB(hub, 7, b);
  ASSERT_TRUE(b.WaitKeyRequests(1, 3000ms));
  b.Send(KeyAU(3000, 2));
  a.Send(DeltaAU(2000, 3));  // the replaced receiver's frames go nowhere
  ASSERT_TRUE(a.WaitDrained(3000ms));
  auto kb = page.NextFrame();
  ASSERT_TRUE(kb);
  EXPECT_EQ(kb->AU(), KeyAU(3000, 2));

  // The first source fails: its Receive returns the error, the page hears
  // nothing of it.
  const base::Error gone = base::NewError("rtc: track gone");
  a.Fail(gone);
  auto errA = recvA.Result();
  ASSERT_TRUE(errA);
  EXPECT_TRUE(base::Is(*errA, gone));
  b.Send(DeltaAU(2000, 4));
  auto msgs = page.Drain(300ms);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].Kind(), 1);
  EXPECT_EQ(msgs[0].AU(), DeltaAU(2000, 4));

  // The current one fails: the page gets the end message, and the share's
  // configuration is forgotten (a new subscriber gets none).
  b.Fail(gone);
  auto errB = recvB.Result();
  ASSERT_TRUE(errB);
  EXPECT_TRUE(base::Is(*errB, gone));
  auto end = page.Next();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->Kind(), 3);
  EXPECT_EQ(end->Text(), R"({"type":"end","id":7})");
  TestPage late;
  ASSERT_EQ(late.Dial(hub.Info()->url).status, 101);
  late.Send(Sub({7}));
  EXPECT_FALSE(late.Next(300ms));
}

TEST(HubTest, SilentSourceTicksAndCloseEndsItPromptly) {
  Hub hub;
  TestPage page;
  ASSERT_EQ(page.Dial(hub.Info()->url).status, 101);
  ScriptedSource src;
  Receiving recv(hub, 7, src);
  std::future<void> closing;
  // Whatever fails below, the held read goes on, so that Close can return.
  struct ReleaseOnExit {
    ScriptedSource& src;
    ~ReleaseOnExit() { src.Release(); }
  } release{src};

  // A silent source is read again and again.
  ASSERT_TRUE(src.WaitDeadlines(3, 10000ms));
  // Close while a read runs. The read is held until the hub has closed its
  // pages, which it does after it told the receive loops to stop.
  src.Hold();
  ASSERT_TRUE(src.WaitHeld(10000ms));
  const int reads = src.Deadlines();
  closing = std::async(std::launch::async, [&hub] { hub.Close(); });
  ASSERT_TRUE(page.WaitClosed(10000ms));
  EXPECT_EQ(closing.wait_for(0ms), std::future_status::timeout) << "Close waits for the running read";
  src.Release();
  auto err = recv.Result(10000ms);
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(*err, kErrHubClosed));
  EXPECT_EQ(closing.wait_for(10000ms), std::future_status::ready);
  EXPECT_EQ(src.Deadlines(), reads) << "Close waits for the running read and starts none";

  // Every read waits at most 40 ms, and the next one is set only once the
  // one before has run into its deadline: one 40 ms read after the other.
  const auto log = src.DeadlineLog();
  ASSERT_EQ(log.size(), static_cast<size_t>(reads));
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_LE(log[i].deadline - log[i].at, kHubReadWait) << "read " << i;
    if (i > 0) {
      EXPECT_GE(log[i].deadline - log[i - 1].deadline, kHubReadWait) << "read " << i;
    }
  }
}

TEST(HubTest, BadPageMessagesAreSkippedAndSubscriptionsCounted) {
  Hub hub(TestConfig());
  ScriptedSource s5, s61, s62;
  Receiving r5(hub, 5, s5), r61(hub, 61, s61), r62(hub, 62, s62);
  ASSERT_TRUE(s5.WaitKeyRequests(1, 3000ms));
  ASSERT_TRUE(s61.WaitKeyRequests(1, 3000ms));
  ASSERT_TRUE(s62.WaitKeyRequests(1, 3000ms));
  TestPage page;
  ASSERT_EQ(page.Dial(hub.Info()->url).status, 101);
  page.Send("not json");
  page.Send(R"({"type":"sub","ids":[-1]})");
  page.Send(R"({"type":"sub","ids":[5]})", /*binary=*/true);
  page.Send(R"({"type":"what"})");
  page.Send(R"({"type":"keyreq","id":5})");  // not subscribed: ignored
  // 70 ids: the first 64 of the list count (0, 5, 5 and 1..61), and of
  // those 0 and the repeat are left out.
  std::string many = R"({"type":"sub","ids":[0,5,5)";
  for (int i = 1; i <= 67; ++i) many += "," + std::to_string(i);
  page.Send(many + "]}");
  ASSERT_TRUE(s61.WaitKeyRequests(2, 3000ms));
  ASSERT_TRUE(s5.WaitKeyRequests(2, 3000ms));
  s5.Send(KeyAU());
  s61.Send(KeyAU());
  s62.Send(KeyAU());
  ASSERT_TRUE(s62.WaitDrained(3000ms));
  EXPECT_EQ(s62.KeyRequests(), 1) << "share 62 is the 65th id: not subscribed";
  std::set<uint32_t> ids;
  for (const auto& m : page.Drain(300ms)) {
    if (m.Kind() == 1) ids.insert(m.ID());
  }
  EXPECT_EQ(ids, (std::set<uint32_t>{5, 61}));
  EXPECT_FALSE(page.Closed());

  // "keyreq" of a subscribed share reaches its sender.
  const int asked = s61.KeyRequests();
  page.Send(R"({"type":"keyreq","id":61})");
  EXPECT_TRUE(s61.WaitKeyRequests(asked + 1, 3000ms));
}

TEST(HubTest, ClosingTheHubClosesItsPages) {
  Hub hub;
  TestPage page;
  ASSERT_EQ(page.Dial(hub.Info()->url).status, 101);
  hub.Close();
  EXPECT_TRUE(page.WaitClosed(3000ms));
}

}  // namespace
}  // namespace voxharbor::video

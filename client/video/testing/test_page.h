// A page of the video relay for tests and benchmarks: a Beast WebSocket
// client that dials the hub as the web view's decoder worker does and
// reads its messages on a thread of its own.
//
//   video::testing::TestPage page;
//   page.Dial(info.url);                         // 101 when admitted
//   page.Send(R"({"type":"sub","ids":[7]})");
//   auto m = page.NextFrame();                   // m->Key(), m->AU(), ...
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace voxharbor::video::testing {

namespace page_detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;
using Octets = std::vector<uint8_t>;
}  // namespace page_detail

using namespace page_detail;

// PageMsg: one binary message from the hub (kind, flags, id, PTS, arrival, AU).
struct PageMsg {
  Octets data;
  uint8_t Kind() const { return data.empty() ? 0 : data[0]; }
  uint64_t BE(size_t off, int n) const {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | data[off + i];
    return v;
  }
  bool Key() const { return (data[1] & 1) != 0; }
  uint32_t ID() const { return static_cast<uint32_t>(BE(2, 4)); }
  int64_t PTS() const { return static_cast<int64_t>(BE(6, 8)); }
  int64_t Arrival() const { return static_cast<int64_t>(BE(14, 8)); }
  Octets AU() const { return Octets(data.begin() + 22, data.end()); }
  std::string Text() const { return std::string(data.begin() + 1, data.end()); }
};

// URLParts: the port and target of a hub URL "ws://127.0.0.1:PORT/v/TOKEN".
struct URLParts {
  uint16_t port = 0;
  std::string target;  // "/v/<token>"
};

inline URLParts SplitURL(const std::string& url) {
  const std::string prefix = "ws://127.0.0.1:";
  EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
  size_t slash = url.find('/', prefix.size());
  return {static_cast<uint16_t>(std::stoi(url.substr(prefix.size(), slash - prefix.size()))),
          url.substr(slash)};
}

// TestPage: plays the page's decoder worker. Reading runs on a thread of its own
// into a list the test takes from; Slow spaces the reads out (a page that
// does not keep up).
class TestPage {
 public:
  struct Dialed {
    int status = -1;  // 101 when upgraded
    std::string body;
  };

  ~TestPage() { Close(); }

  Dialed Dial(uint16_t port, const std::string& target, const std::string& host,
              std::optional<std::string> origin = std::string("voxharbor://app"),
              int receiveBuffer = 0) {
    Dialed out;
    error_code ec;
    auto& sock = beast::get_lowest_layer(ws_).socket();
    sock.open(tcp::v4(), ec);
    if (receiveBuffer > 0) sock.set_option(asio::socket_base::receive_buffer_size(receiveBuffer), ec);
    sock.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec) return out;
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (origin) req.set(http::field::origin, *origin);
    }));
    websocket::response_type res;
    bool done = false;
    ws_.async_handshake(res, host, target, [&](const error_code& e) {
      ec = e;
      done = true;
    });
    ioc_.run_for(5s);
    ioc_.restart();
    if (!done) return out;
    out.status = static_cast<int>(res.result_int());
    out.body = res.body();
    if (!ec) {
      ws_.text(true);
      thread_ = std::thread([this] {
        auto guard = asio::make_work_guard(ioc_);
        asio::post(ioc_, [this] { readNext(); });
        ioc_.run();
      });
    }
    return out;
  }

  Dialed Dial(const std::string& url) {
    auto u = SplitURL(url);
    return Dial(u.port, u.target, "127.0.0.1:" + std::to_string(u.port));
  }

  void Send(std::string text, bool binary = false) {
    asio::post(ioc_, [this, text = std::move(text), binary] {
      out_.push_back({std::move(text), binary});
      if (out_.size() == 1) writeNext();
    });
  }

  // Next: the next message within the limit, none otherwise.
  std::optional<PageMsg> Next(std::chrono::milliseconds limit = 3000ms) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, limit, [&] { return !msgs_.empty(); })) return std::nullopt;
    PageMsg m = std::move(msgs_.front());
    msgs_.pop_front();
    return m;
  }
  // NextFrame: the next frame message, skipping others.
  std::optional<PageMsg> NextFrame(std::chrono::milliseconds limit = 3000ms) {
    for (;;) {
      auto m = Next(limit);
      if (!m || m->Kind() == 1) return m;
    }
  }
  // Drain: every message until none comes for `quiet`.
  std::vector<PageMsg> Drain(std::chrono::milliseconds quiet = 300ms) {
    std::vector<PageMsg> out;
    while (auto m = Next(quiet)) out.push_back(std::move(*m));
    return out;
  }

  // Slow: one message read per `gap` from now on; 0 reads at full speed.
  void Slow(std::chrono::milliseconds gap) {
    asio::post(ioc_, [this, gap] {
      gap_ = gap;
      if (gap_ == 0ms) pause_.cancel();
    });
  }
  bool Closed() {
    std::lock_guard lk(mu_);
    return closed_;
  }
  bool WaitClosed(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return closed_; });
  }

  void Close() {
    if (thread_.joinable()) {
      asio::post(ioc_, [this] {
        error_code ec;
        beast::get_lowest_layer(ws_).socket().close(ec);
        ioc_.stop();
      });
      thread_.join();
    }
  }

 private:
  void readNext() {
    buf_.clear();
    ws_.async_read(buf_, [this](const error_code& ec, size_t) {
      if (ec) {
        std::lock_guard lk(mu_);
        closed_ = true;
        cv_.notify_all();
        return;
      }
      auto d = buf_.data();
      PageMsg m;
      m.data.assign(static_cast<const uint8_t*>(d.data()), static_cast<const uint8_t*>(d.data()) + d.size());
      {
        std::lock_guard lk(mu_);
        msgs_.push_back(std::move(m));
        cv_.notify_all();
      }
      if (gap_ == 0ms) return readNext();
      pause_.expires_after(gap_);
      pause_.async_wait([this](const error_code&) { readNext(); });
    });
  }
  void writeNext() {
    ws_.binary(out_.front().second);
    ws_.async_write(asio::buffer(out_.front().first), [this](const error_code& ec, size_t) {
      out_.pop_front();
      if (!ec && !out_.empty()) writeNext();
    });
  }

  asio::io_context ioc_{1};
  websocket::stream<beast::tcp_stream> ws_{ioc_};
  beast::flat_buffer buf_;
  std::deque<std::pair<std::string, bool>> out_;  // io thread
  asio::steady_timer pause_{ioc_};                // io thread
  std::chrono::milliseconds gap_{0};              // io thread
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<PageMsg> msgs_;
  bool closed_ = false;
};

}  // namespace voxharbor::video::testing

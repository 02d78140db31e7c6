/*
 * Carries share video from RTP sources to web pages on this machine. Info lazily starts a
 * PageServer that is handed relay_, the same Relay that every Receive call registers with and
 * delivers to. Within Receive, packets go from the source through the RTP header parser into an
 * assembler, and the resulting frames go to the relay. The receive loops run outside mu_, which
 * covers only the server pointer, the URL, the closed flag and the count of running calls. Close
 * sets the flag first, then stops the loops, relay and server, and finally waits for that count to
 * reach zero.
 */
#include "client/video/ipc.h"

#include <condition_variable>
#include <mutex>

#include "base/clock.h"
#include "base/context.h"
#include "base/random.h"
#include "base/sync.h"
#include "client/video/ipc_relay.h"
#include "client/video/ipc_server.h"
#include "client/video/limits.h"
#include "client/video/rtp_header.h"

namespace voxharbor::video {

const base::Error kErrHubClosed = base::NewError("video: hub closed");

std::vector<std::string> DefaultOrigins() { return {"voxharbor://app"}; }

// Writing and reading both go through Describe, so the two directions share one field list.
void ToJSON(base::json::Writer& out, const IPCInfo& v) {
  base::json::ObjectWriter w(out);
  Describe(w, v);
}
void FromJSON(base::json::Reader& in, IPCInfo& v) {
  base::json::ObjectReader r(in);
  Describe(r, v);
}

namespace internal {

class HubImpl {
 public:
  explicit HubImpl(HubConfig cfg) : cfg_(std::move(cfg)) {
    if (!cfg_.Logger.handler()) cfg_.Logger = base::DefaultLogger();
    if (cfg_.Origins.empty()) cfg_.Origins = DefaultOrigins();
    if (cfg_.MaxConns <= 0) cfg_.MaxConns = kHubMaxConns;
    if (cfg_.Queue <= 0) cfg_.Queue = kHubQueue;
    if (cfg_.QueueBytes <= 0) cfg_.QueueBytes = kHubQueueBytes;
    // Made once per hub, so a retry of Info after a failed start keeps the same token, and the
    // server and the URL agree on it.
    token_ = base::RandomHex(16);
  }

  // Holds mu_ through listening and starting, so that two first calls at once cannot create two
  // servers. srv_ is set only after both steps succeed; on failure the local server is destroyed
  // and the next call begins afresh.
  base::Result<IPCInfo> Info() {
    std::lock_guard lk(mu_);
    if (closed_) return kErrHubClosed;
    if (srv_) return IPCInfo{url_};
    auto srv = std::make_unique<PageServer>(
        PageServer::Options{.token = token_,
                            .origins = cfg_.Origins,
                            .maxConns = static_cast<size_t>(cfg_.MaxConns),
                            .queue = static_cast<size_t>(cfg_.Queue),
                            .queueBytes = cfg_.QueueBytes,
                            .log = cfg_.Logger},
        relay_);
    base::Result<uint16_t> port = srv->Listen();
    if (!port.ok()) return port.error();
    if (!srv->Start()) return base::NewError("video: could not start the relay server");
    srv_ = std::move(srv);
    url_ = "ws://127.0.0.1:" + std::to_string(*port) + "/v/" + token_;
    return IPCInfo{url_};
  }

  base::Error Receive(uint32_t id, Source& src) {
    std::shared_ptr<Receiver> r;
    {
      std::lock_guard lk(mu_);
      if (closed_) return kErrHubClosed;
      r = relay_.Register(id);
      if (!r) return kErrHubClosed;
      // Counted under the same lock as the closed_ check: either Close sees this call and waits
      // for it, or this call sees closed_ and never enters the loop.
      ++receiving_;
    }
    base::Error result = receiveLoop(*r, src);
    // Comes before the count drops, so Close cannot finish waiting while this receiver is still
    // being ended in the relay.
    relay_.EndReceiver(*r);
    {
      std::lock_guard lk(mu_);
      --receiving_;
    }
    idle_.notify_all();
    return result;
  }

  void RequestKeyframe(uint32_t id) { relay_.RequestKeyframe(id); }

  void Close() {
    std::unique_ptr<PageServer> srv;
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
      closed_ = true;
      // Taken out under the lock but closed after it is released, since Receive needs mu_ to
      // finish.
      srv = std::move(srv_);
    }
    quit_.Close();
    relay_.Close();
    if (srv) srv->Close();  // closes every page and waits for the server task
    std::unique_lock lk(mu_);
    idle_.wait(lk, [&] { return receiving_ == 0; });
  }

 private:
  base::Error receiveLoop(Receiver& r, Source& src);
  void deliverAll(Receiver& r, std::vector<Frame>& frames);

  // Not changed after the constructor, so the receive loops read it without mu_.
  HubConfig cfg_;
  std::string token_;
  base::Clock& clock_ = base::SystemClock();
  Relay relay_;
  base::Signal quit_;
  std::mutex mu_;  // guards the fields below
  std::condition_variable idle_;
  bool closed_ = false;
  std::unique_ptr<PageServer> srv_;
  std::string url_;
  int receiving_ = 0;  // running Receive calls
};

// IsReadTimeout: a read that only ran into its deadline. Sources report it
// as an error wrapping base::kErrDeadlineExceeded.
static bool IsReadTimeout(const base::Error& err) {
  return base::Is(err, base::kErrDeadlineExceeded);
}

base::Error HubImpl::receiveLoop(Receiver& r, Source& src) {
  Assembler assembler(cfg_.Assembler);
  std::vector<uint8_t> buf(kHubReadBuffer);
  std::vector<Frame> frames;
  while (!quit_.IsClosed()) {
    frames.clear();
    // Renewed before each read, so that a silent track still lets the loop check quit_ and tick
    // the assembler.
    base::IgnoreError(src.SetReadDeadline(clock_.Now() + kHubReadWait));
    base::Result<size_t> n = src.ReadRTP(buf);
    const base::MonoTime now = clock_.Now();
    if (!n.ok()) {
      if (!IsReadTimeout(n.error())) return n.error();
      frames = assembler.Tick(now);
    } else {
      // The clamp keeps the span inside buf even if the source reports a larger count.
      std::span<const uint8_t> pkt(buf.data(), std::min(*n, buf.size()));
      if (auto h = ParseRTPHeader(pkt)) {
        frames = assembler.Push(h->sequence, h->timestamp, h->marker, h->payload, now);
      }
      // Runs even when the header did not parse; its frames follow those from Push.
      for (auto& f : assembler.Tick(now)) frames.push_back(std::move(f));
    }
    // Page requests are picked up here, so only this task touches the assembler.
    if (r.keyReq.Take()) assembler.RequestKeyframe();
    if (assembler.WantKeyframe(now)) {
      if (base::Error err = src.RequestKeyframe(); err) {
        cfg_.Logger.Debug("keyframe request", {{"share", r.id}, {"err", err}});
      }
    }
    deliverAll(r, frames);
  }
  return kErrHubClosed;
}

void HubImpl::deliverAll(Receiver& r, std::vector<Frame>& frames) {
  if (frames.empty()) return;
  // Frame::Recv is monotonic; the page wants wall time: shift it by the
  // clocks' present difference.
  const base::MonoTime mono = clock_.Now();
  const int64_t wallMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                                 clock_.WallNow().time_since_epoch())
                                 .count();
  for (const Frame& f : frames) {
    // With a monotonic now of 500000 µs, Recv at 470000 and wall time 9000000, the age is 30000
    // and the page gets 8970000.
    const int64_t ageMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(mono - f.Recv).count();
    relay_.Deliver(r, f, wallMicros - ageMicros);
  }
}

}  // namespace internal

Hub::Hub(HubConfig cfg) : impl_(std::make_shared<internal::HubImpl>(std::move(cfg))) {}
Hub::~Hub() { Close(); }
base::Result<IPCInfo> Hub::Info() { return impl_->Info(); }
base::Error Hub::Receive(uint32_t id, Source& src) { return impl_->Receive(id, src); }
void Hub::RequestKeyframe(uint32_t id) { impl_->RequestKeyframe(id); }
void Hub::Close() { impl_->Close(); }

std::unique_ptr<Hub> NewHub(HubConfig cfg) { return std::make_unique<Hub>(std::move(cfg)); }

}  // namespace voxharbor::video

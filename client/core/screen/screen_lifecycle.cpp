// Screen sharing's place in the client's life: the capture back end (made
// on its own thread) and the video relay made at construction, the source
// list and the forgetting of remembered choices, the relay's address for
// the UI, and the end of every own share and of the probe at shutdown.
#include <thread>

#include "client/core/screen/screen_rules.h"
#include "client/core/screen/screen_sharing.h"
#include "client/video/ipc.h"

namespace voxharbor::core {

const base::Error kErrInvalidSource = base::NewError("invalid source");

namespace {

using namespace std::chrono_literals;

// The longest shutdown waits for the share tasks, all together.
constexpr base::Duration kShareCloseWait = 2s;

// hubRelay: the video relay hub as the core uses it.
class hubRelay final : public VideoRelay {
 public:
  explicit hubRelay(std::unique_ptr<video::Hub> hub) : hub_(std::move(hub)) {}
  base::Result<IPCInfo> Info() override {
    auto info = hub_->Info();
    if (!info.ok()) return info.error();
    return IPCInfo{info->url};
  }
  base::Error Receive(uint32_t id, video::Source& src) override { return hub_->Receive(id, src); }
  void Close() override { hub_->Close(); }

 private:
  std::unique_ptr<video::Hub> hub_;
};

VideoRelayPtr newHub(const RelayConfig& rc) {
  video::HubConfig hc;
  hc.Logger = rc.Logger;
  hc.Origins = rc.Origins.empty() ? video::DefaultOrigins() : rc.Origins;
  return std::make_shared<hubRelay>(video::NewHub(std::move(hc)));
}

}  // namespace

ScreenSharing::ScreenSharing(Options o)
    : mu_(*o.mu),
      host_(*o.host),
      log_(std::move(o.log)),
      clock_(o.clock),
      gate_(std::move(o.gate)) {
  // 1.-2. The back end is made off the start path: the window does not wait
  // for it, and "screenSupported" turns on with the next state once it is
  // known. Until then sharing is not offered, and the calls that need the
  // back end wait for it. A missing back end is the unsupported one.
  backend_ = screen::Unsupported({});
  probe_ = std::make_shared<ScreenProbe>();
  probe_->onDone = [this](screen::BackendPtr b) { screenProbed(std::move(b)); };
  if (!o.newScreen) {
    screenProbed(nullptr);
    probe_->done.Close();
  } else {
    probeThread_ = std::thread([probe = probe_, make = o.newScreen] {
      screen::BackendPtr b = make();
      {
        std::lock_guard lk(probe->mu);
        if (probe->onDone) probe->onDone(std::move(b));
        probe->onDone = nullptr;
      }
      probe->done.Close();
    });
  }
  // 3.
  RelayConfig rc;
  rc.Logger = log_.With({{"component", "video"}});
  rc.Origins = o.videoOrigins;
  relay_ = o.newRelay ? o.newRelay(rc) : newHub(rc);
  if (!relay_) relay_ = newHub(rc);
  // 4. The shares and lists start empty.
}

void ScreenSharing::screenProbed(screen::BackendPtr b) {
  std::lock_guard lk(mu_);
  const bool supported = screen::Supported(b);
  if (b) backend_ = std::move(b);
  // Only a change the user can see makes a state: without a back end (or
  // with one that cannot share) nothing changed since the start.
  if (supported == supported_) return;
  supported_ = supported;
  host_.markDirtyLocked();
}

const screen::BackendPtr& ScreenSharing::screenBackend() {
  probe_->done.Wait();
  return backend_;
}

const base::Signal& ScreenSharing::Ready() const { return probe_->done; }

void ScreenSharing::Close() {
  // 0. A probe still running finds the client gone.
  {
    std::lock_guard lk(probe_->mu);
    probe_->onDone = nullptr;
  }
  // 1. No marks and no notifications: the client is closed.
  std::vector<std::shared_ptr<base::Signal>> waits;
  {
    std::lock_guard lk(mu_);
    for (auto& [local, sh] : shares_) {
      sh->cancel();
      waits.push_back(sh->done);
    }
    shares_.clear();
  }
  // 2. One timer for all the waits.
  if (!waits.empty()) {
    auto expired = std::make_shared<base::Signal>();
    base::Timer t = base::AfterFunc(*clock_, kShareCloseWait, [expired] { expired->Close(); });
    for (const auto& d : waits) {
      if (base::Select({d.get(), expired.get()}) == 1) break;
    }
    t.Stop();
  }
  // 3.
  relay_->Close();
  // 4. The probe's thread is waited for, so that nothing of the client's
  // outlives it: a back end it makes from now on is dropped on that thread.
  if (probeThread_.joinable()) probeThread_.join();
}

ScreenSharing::~ScreenSharing() {
  if (probeThread_.joinable()) probeThread_.join();
}

base::Result<IPCInfo> ScreenSharing::VideoIPC() { return relay_->Info(); }

base::Result<std::vector<ScreenSource>> ScreenSharing::Sources(bool thumbnails) {
  const screen::BackendPtr& b = screenBackend();
  if (!supported_) return kErrScreenUnsupported;
  return b->Sources(thumbnails);
}

base::Error ScreenSharing::Forget(const std::string& sourceID) {
  const screen::BackendPtr& b = screenBackend();
  if (!supported_) return kErrScreenUnsupported;
  if (sourceID.empty() || sourceID.size() > kMaxSourceIDBytes) return kErrInvalidSource;
  if (auto* f = dynamic_cast<screen::Forgetter*>(b.get())) return f->Forget(sourceID);
  return {};
}

}  // namespace voxharbor::core

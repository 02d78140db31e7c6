// Screen sharing's place in the client's life: the capture back end (made
// on its own thread) and the video relay made at construction, the source
// list and the forgetting of remembered choices, the relay's address for
// the UI, and the end of every own share at shutdown.
#include <thread>

#include "client/core/client.h"
#include "client/core/screen/screen_rules.h"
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

void Client::initScreen() {
  // 1.-2. The back end is made off the start path: the window does not wait
  // for it, and "screenSupported" turns on with the next state once it is
  // known. Until then sharing is not offered, and the calls that need the
  // back end wait for it. A missing back end is the unsupported one.
  scr_.backend = screen::Unsupported({});
  scr_.probe = std::make_shared<ScreenProbe>();
  scr_.probe->onDone = [this](screen::BackendPtr b) { screenProbed(std::move(b)); };
  if (!opts_.NewScreen) {
    screenProbed(nullptr);
    scr_.probe->done.Close();
  } else {
    std::thread([probe = scr_.probe, make = opts_.NewScreen] {
      screen::BackendPtr b = make();
      {
        std::lock_guard lk(probe->mu);
        if (probe->onDone) probe->onDone(std::move(b));
        probe->onDone = nullptr;
      }
      probe->done.Close();
    }).detach();
  }
  // 3.
  RelayConfig rc;
  rc.Logger = log_.With({{"component", "video"}});
  rc.Origins = opts_.VideoOrigins;
  scr_.relay = opts_.NewRelay ? opts_.NewRelay(rc) : newHub(rc);
  if (!scr_.relay) scr_.relay = newHub(rc);
  // 4. The maps and lists start empty.
}

void Client::screenProbed(screen::BackendPtr b) {
  std::lock_guard lk(mu_);
  const bool supported = screen::Supported(b);
  if (b) scr_.backend = std::move(b);
  // Only a change the user can see makes a state: without a back end (or
  // with one that cannot share) nothing changed since the start.
  if (supported == scr_.supported) return;
  scr_.supported = supported;
  markDirtyLocked();
}

const screen::BackendPtr& Client::screenBackend() {
  scr_.probe->done.Wait();
  return scr_.backend;
}

const base::Signal& Client::ScreenReady() const { return scr_.probe->done; }

void Client::closeScreen() {
  // 0. A probe still running finds the client gone.
  if (scr_.probe) {
    std::lock_guard lk(scr_.probe->mu);
    scr_.probe->onDone = nullptr;
  }
  // 1. No marks and no notifications: the client is closed.
  std::vector<std::shared_ptr<base::Signal>> waits;
  {
    std::lock_guard lk(mu_);
    for (auto& [local, sh] : scr_.shares) {
      sh->cancel();
      waits.push_back(sh->done);
    }
    scr_.shares.clear();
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
  // 3. None when construction failed before the screen state was made.
  if (scr_.relay) scr_.relay->Close();
}

base::Result<IPCInfo> Client::VideoIPC() { return scr_.relay ? scr_.relay->Info() : kErrShutDown; }

base::Result<std::vector<ScreenSource>> Client::ScreenSources(bool thumbnails) {
  const screen::BackendPtr& b = screenBackend();
  if (!scr_.supported) return kErrScreenUnsupported;
  return b->Sources(thumbnails);
}

base::Error Client::ScreenForget(const std::string& sourceID) {
  const screen::BackendPtr& b = screenBackend();
  if (!scr_.supported) return kErrScreenUnsupported;
  if (sourceID.empty() || sourceID.size() > kMaxSourceIDBytes) return kErrInvalidSource;
  if (auto* f = dynamic_cast<screen::Forgetter*>(b.get())) return f->Forget(sourceID);
  return {};
}

}  // namespace voxharbor::core

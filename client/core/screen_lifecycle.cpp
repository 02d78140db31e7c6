// Screen sharing's place in the client's life: the capture back end and
// the video relay made at construction, the source list and the forgetting
// of remembered choices, the relay's address for the UI, and the end of
// every own share at shutdown.
#include "client/core/client.h"
#include "client/core/screen_rules.h"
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
  // 1.-2. A missing back end is the unsupported one.
  if (opts_.NewScreen) scr_.backend = opts_.NewScreen();
  scr_.supported = screen::Supported(scr_.backend);
  if (!scr_.backend) scr_.backend = screen::Unsupported({});
  // 3.
  RelayConfig rc;
  rc.Logger = log_.With({{"component", "video"}});
  rc.Origins = opts_.VideoOrigins;
  scr_.relay = opts_.NewRelay ? opts_.NewRelay(rc) : newHub(rc);
  if (!scr_.relay) scr_.relay = newHub(rc);
  // 4. The maps and lists start empty.
}

void Client::closeScreen() {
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
  if (!scr_.supported) return kErrScreenUnsupported;
  return scr_.backend->Sources(thumbnails);
}

base::Error Client::ScreenForget(const std::string& sourceID) {
  if (!scr_.supported) return kErrScreenUnsupported;
  if (sourceID.empty() || sourceID.size() > kMaxSourceIDBytes) return kErrInvalidSource;
  if (auto* f = dynamic_cast<screen::Forgetter*>(scr_.backend.get())) return f->Forget(sourceID);
  return {};
}

}  // namespace voxharbor::core

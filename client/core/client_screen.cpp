// The client's screen-sharing operations forward to its ScreenSharing
// component, which reaches the rest of the client through screenHost.
#include "client/core/client.h"
#include "client/core/client_screen_host.h"

namespace voxharbor::core {

void Client::initScreen() {
  screen_.host = std::make_unique<screenHost>(*this);
  ScreenSharing::Options o;
  o.mu = &mu_;
  o.host = screen_.host.get();
  o.log = opts_.Logger;
  o.clock = opts_.clock;
  o.newScreen = opts_.NewScreen;
  o.newRelay = opts_.NewRelay;
  o.videoOrigins = opts_.VideoOrigins;
  o.gate = gates_.Events();
  screen_.component = std::make_unique<ScreenSharing>(std::move(o));
}

base::Result<std::vector<ScreenSource>> Client::ScreenSources(bool thumbnails) {
  return screen_->Sources(thumbnails);
}

base::Error Client::ScreenForget(const std::string& sourceID) { return screen_->Forget(sourceID); }

base::Result<uint32_t> Client::ScreenShare(const ScreenShareRequest& req) {
  return screen_->Share(req);
}

base::Error Client::ScreenStop(uint32_t local) { return screen_->Stop(local); }

base::Error Client::ScreenStopAll() { return screen_->StopAll(); }

base::Error Client::ScreenWatch(const std::vector<uint32_t>& ids) { return screen_->Watch(ids); }

// None when construction failed before the screen state was made.
base::Result<IPCInfo> Client::VideoIPC() { return screen_ ? screen_->VideoIPC() : kErrShutDown; }

const base::Signal& Client::ScreenReady() const { return screen_->Ready(); }

}  // namespace voxharbor::core

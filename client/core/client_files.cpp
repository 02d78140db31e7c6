// The client's file and avatar operations forward to its Files component,
// which reaches the rest of the client through filesHost.
#include "client/core/client.h"

namespace voxharbor::core {

// Client::filesHost: what the file operations reach of the client. The
// Locked calls run under mu_, which the component holds.
class Client::filesHost final : public FilesHost {
 public:
  explicit filesHost(Client& c) : c_(c) {}

  std::pair<SessionPtr, LinkPtr> current() const override { return c_.session_->Current(); }
  bool isCurrentLocked(const SessionPtr& s) const override {
    return c_.session_->IsCurrentLocked(s);
  }
  View& viewLocked() override { return c_.session_->ViewLocked(); }
  void markUrgentLocked() override { c_.state_->MarkUrgentLocked(); }

 private:
  Client& c_;
};

void Client::initFiles() {
  files_.host = std::make_unique<filesHost>(*this);
  Files::Options o;
  o.mu = &mu_;
  o.host = files_.host.get();
  o.stall = opts_.downloadStall;
  o.log = opts_.Logger;
  files_.component = std::make_unique<Files>(std::move(o));
}

base::Result<proto::Attachment> Client::UploadFile(std::string_view name, std::string_view data) {
  return files_->UploadFile(name, data);
}

base::Result<std::string> Client::FileName(const std::string& id) { return files_->FileName(id); }

DownloadResult Client::DownloadFile(const std::string& id, int64_t max, const DownloadWriter& write) {
  return files_->DownloadFile(id, max, write);
}

void Client::ServeFile(FileResponseWriter& w, const FileRequest& r) { files_->ServeFile(w, r); }

std::function<void(FileResponseWriter&, const FileRequest&)> Client::FileHandler() {
  return [this](FileResponseWriter& w, const FileRequest& r) { files_->ServeFile(w, r); };
}

base::Error Client::SetAvatar(std::string_view name, std::string_view data) {
  return files_->SetAvatar(name, data);
}

base::Error Client::ClearAvatar() { return files_->ClearAvatar(); }

}  // namespace voxharbor::core

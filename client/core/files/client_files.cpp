// The client's file operations forward to its Files component.
#include "client/core/client.h"

namespace voxharbor::core {

base::Result<proto::Attachment> Client::UploadFile(std::string_view name, std::string_view data) {
  return files_->UploadFile(name, data);
}

base::Result<std::string> Client::FileName(const std::string& id) { return files_->FileName(id); }

DownloadResult Client::DownloadFile(const std::string& id, int64_t max, const DownloadWriter& write) {
  return files_->DownloadFile(id, max, write);
}

void Client::ServeFile(FileResponseWriter& w, const FileRequest& r) { files_->ServeFile(w, r); }

// The handler holds a plain pointer to this client, so it must not be called once the client is
// gone. It reaches files_ at each call, not when it is made, and does the same work as ServeFile.
std::function<void(FileResponseWriter&, const FileRequest&)> Client::FileHandler() {
  return [this](FileResponseWriter& w, const FileRequest& r) { files_->ServeFile(w, r); };
}

}  // namespace voxharbor::core
